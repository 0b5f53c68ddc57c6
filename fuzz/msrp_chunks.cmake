ostrel_fuzzer(msrp_chunks_fuzz ${CMAKE_CURRENT_LIST_DIR}/msrp_chunks_fuzz.cpp DEPS qor_msrp)
