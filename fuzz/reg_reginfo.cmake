ostrel_fuzzer(reg_reginfo_fuzz ${CMAKE_CURRENT_LIST_DIR}/reg_reginfo_fuzz.cpp DEPS qor_registration)
