ostrel_fuzzer(codec_dispatch_fuzz ${CMAKE_CURRENT_LIST_DIR}/codec_dispatch_fuzz.cpp DEPS ims_env_audio)
