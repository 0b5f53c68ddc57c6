ostrel_fuzzer(sip_subsc_fuzz ${CMAKE_CURRENT_LIST_DIR}/sip_subsc_fuzz.cpp
              DEPS sip_kit ims_env_socket ostrel_test_support)
