ostrel_fuzzer(dhcp_option120_fuzz ${CMAKE_CURRENT_LIST_DIR}/dhcp_option120_fuzz.cpp DEPS ims_env_dhcp)
