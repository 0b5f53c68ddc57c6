ostrel_fuzzer(sdp_reader_fuzz ${CMAKE_CURRENT_LIST_DIR}/sdp_reader_fuzz.cpp DEPS qor_sdp)
