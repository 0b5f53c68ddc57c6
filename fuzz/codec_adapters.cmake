ostrel_fuzzer(codec_adapters_fuzz ${CMAKE_CURRENT_LIST_DIR}/codec_adapters_fuzz.cpp DEPS ims_env_audio)
