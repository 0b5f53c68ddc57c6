ostrel_fuzzer(uri_user_part_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/uri_user_part_fuzz.cpp DEPS qor_controller)
