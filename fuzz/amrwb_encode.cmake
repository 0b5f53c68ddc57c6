ostrel_fuzzer(amrwb_encode_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/amrwb_encode_fuzz.cpp DEPS ims_env_audio codec_amrwb)
