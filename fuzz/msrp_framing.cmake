ostrel_fuzzer(msrp_framing_fuzz ${CMAKE_CURRENT_LIST_DIR}/msrp_framing_fuzz.cpp DEPS qor_msrp)
