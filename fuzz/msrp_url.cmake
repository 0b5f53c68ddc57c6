ostrel_fuzzer(msrp_url_fuzz ${CMAKE_CURRENT_LIST_DIR}/msrp_url_fuzz.cpp DEPS qor_msrp)
