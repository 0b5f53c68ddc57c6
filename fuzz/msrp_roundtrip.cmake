ostrel_fuzzer(msrp_roundtrip_fuzz ${CMAKE_CURRENT_LIST_DIR}/msrp_roundtrip_fuzz.cpp DEPS qor_msrp)
