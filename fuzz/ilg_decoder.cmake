ostrel_fuzzer(ilg_decoder_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/ilg_decoder_fuzz.cpp DEPS ilg_decoder)
