ostrel_fuzzer(msrp_repeat_fuzz ${CMAKE_CURRENT_LIST_DIR}/msrp_repeat_fuzz.cpp DEPS qor_msrp)
