ostrel_fuzzer(config_reader_fuzz ${CMAKE_CURRENT_LIST_DIR}/config_reader_fuzz.cpp DEPS ims_env_configstore)
