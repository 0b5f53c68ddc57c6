ostrel_fuzzer(amrnb_decoder_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/amrnb_decoder_fuzz.cpp DEPS codec_amrnb)
