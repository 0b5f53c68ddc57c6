ostrel_fuzzer(sip_adapter_datagram_fuzz ${CMAKE_CURRENT_LIST_DIR}/sip_adapter_datagram_fuzz.cpp
              DEPS qor_sip_adapter ims_env_configstore ims_env_sim ims_env_socket ostrel_test_support)
target_include_directories(sip_adapter_datagram_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/ims_core/SipAdapter/Adapter)
