ostrel_fuzzer(sip_reg_response_fuzz ${CMAKE_CURRENT_LIST_DIR}/sip_reg_response_fuzz.cpp
              DEPS qor_sip_reg_client ims_env_configstore ims_env_sim ims_env_socket ims_env_link
                   ostrel_test_support)
target_include_directories(sip_reg_response_fuzz PRIVATE
                           ${CMAKE_SOURCE_DIR}/ims_core/SipAdapter/RegClient)
