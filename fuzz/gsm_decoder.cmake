ostrel_fuzzer(gsm_decoder_fuzz ${CMAKE_CURRENT_LIST_DIR}/gsm_decoder_fuzz.cpp DEPS codec_gsm)
