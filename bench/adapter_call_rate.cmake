# Calls per second (INVITE, 200, ACK, BYE) that the SIP adapter's calls
# answer under sipp's load, against baresip answering the same load in the
# same run, with the set-up time INVITE to 200 of both; in a network
# namespace of the program's own (baresip takes no loopback address).
add_executable(adapter_call_rate ${CMAKE_CURRENT_LIST_DIR}/adapter_call_rate.cpp)
target_link_libraries(adapter_call_rate PRIVATE qor_sip_call ims_env_configstore ims_env_sim
                      ims_env_socket ostrel_test_support)
target_compile_definitions(adapter_call_rate PRIVATE
  CALL_LOAD_SCENARIO="${CMAKE_CURRENT_LIST_DIR}/sipp/uac_held_call.xml")
