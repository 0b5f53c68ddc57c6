ostrel_fuzzer(string_utf8_fuzz ${CMAKE_CURRENT_LIST_DIR}/string_utf8_fuzz.cpp DEPS qor_runtime)
