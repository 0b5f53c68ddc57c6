ostrel_fuzzer(amrwb_dispatch_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/amrwb_dispatch_fuzz.cpp DEPS ims_env_audio codec_amrwb)
