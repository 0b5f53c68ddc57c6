ostrel_fuzzer(silk_decoder_fuzz ${CMAKE_CURRENT_LIST_DIR}/silk_decoder_fuzz.cpp DEPS codec_adapters codec_silk)
target_include_directories(silk_decoder_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/codecs)
