ostrel_fuzzer(sim_params_fuzz ${CMAKE_CURRENT_LIST_DIR}/sim_params_fuzz.cpp DEPS ims_env_sim)
