# Voice calls per second a freshly started core answers under sipp's load
# (the voice service with its media: RTP with G.711 from the null sound
# device, echoed by sipp), against baresip answering the same load with its
# own media from and into files in the same run, with the set-up time INVITE
# to 200 of both and the RTP each side sent; in a network namespace of the
# program's own (baresip takes no loopback address).
add_executable(session_call_rate ${CMAKE_CURRENT_LIST_DIR}/session_call_rate.cpp)
target_link_libraries(session_call_rate PRIVATE qor_voip_call qor_msmanager qor_session_manager
                      qor_event_manager qor_rtp_adapter qor_media_manager qor_sip_call
                      qor_sip_reg_client ims_env_audio ims_env_configstore ims_env_socket
                      ims_env_link ostrel_test_support)
target_compile_definitions(session_call_rate PRIVATE
  CALL_LOAD_SCENARIO="${CMAKE_CURRENT_LIST_DIR}/sipp/uac_held_call.xml")
