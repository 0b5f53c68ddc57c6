ostrel_fuzzer(reg_base64_fuzz ${CMAKE_CURRENT_LIST_DIR}/reg_base64_fuzz.cpp DEPS qor_registration)
