ostrel_fuzzer(silk_encoder_fuzz ${CMAKE_CURRENT_LIST_DIR}/silk_encoder_fuzz.cpp DEPS codec_silk)
target_include_directories(silk_encoder_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/codecs/silk)
