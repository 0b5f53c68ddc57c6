ostrel_fuzzer(g722_decoder_fuzz ${CMAKE_CURRENT_LIST_DIR}/g722_decoder_fuzz.cpp DEPS codec_g722)
