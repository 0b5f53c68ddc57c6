# Sessions per second (INVITE, 200, ACK, BYE) that the session manager
# answers under sipp's load, against baresip answering the same load in the
# same run, with the set-up time INVITE to 200 of both; in a network
# namespace of the program's own (baresip takes no loopback address).
add_executable(session_call_rate ${CMAKE_CURRENT_LIST_DIR}/session_call_rate.cpp)
target_link_libraries(session_call_rate PRIVATE qor_session_manager qor_sip_call qor_sip_reg_client
                      ims_env_configstore ims_env_socket ims_env_link ostrel_test_support)
target_compile_definitions(session_call_rate PRIVATE
  CALL_LOAD_SCENARIO="${CMAKE_CURRENT_LIST_DIR}/adapter_call_load.xml")
