ostrel_fuzzer(link_params_fuzz ${CMAKE_CURRENT_LIST_DIR}/link_params_fuzz.cpp DEPS ims_env_link)
