# Calls per second the multimedia-session manager answers under sipp's load
# (its owner accepting each offered call at once), against baresip
# answering the same load in the same run; in a network namespace of the
# program's own.
add_executable(ms_call_rate ${CMAKE_CURRENT_LIST_DIR}/ms_call_rate.cpp)
target_link_libraries(ms_call_rate PRIVATE qor_msmanager qor_session_manager qor_event_manager
                      qor_sip_call qor_sip_reg_client ims_env_configstore ims_env_socket
                      ims_env_link ostrel_test_support)
target_compile_definitions(ms_call_rate PRIVATE
  CALL_LOAD_SCENARIO="${CMAKE_CURRENT_LIST_DIR}/sipp/uac_held_call.xml")
