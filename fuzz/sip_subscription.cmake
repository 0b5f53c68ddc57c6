ostrel_fuzzer(sip_subscription_fuzz ${CMAKE_CURRENT_LIST_DIR}/sip_subscription_fuzz.cpp
              DEPS qor_sip_subscription ims_env_configstore ims_env_sim ims_env_socket ims_env_link
                   ostrel_test_support)
target_include_directories(sip_subscription_fuzz PRIVATE
                           ${CMAKE_SOURCE_DIR}/ims_core/SipAdapter/Subscription)
