ostrel_fuzzer(ilbc_adapter_fuzz ${CMAKE_CURRENT_LIST_DIR}/ilbc_adapter_fuzz.cpp DEPS codec_adapters codec_ilbc)
