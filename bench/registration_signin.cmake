# Line 0's sign-in (REGISTER, 401, REGISTER, 200) through the RegProvider
# and the SIP adapter's register client, against baresip and sipp signing in
# to the same kamailio in the same run; times from a tshark capture of loopback.
if(TARGET qor_sip_reg_client AND TARGET qor_registration)
  add_executable(registration_signin ${CMAKE_CURRENT_LIST_DIR}/registration_signin.cpp)
  target_include_directories(registration_signin PRIVATE
                             ${CMAKE_SOURCE_DIR}/ims_core/registration/tests/peers)
  target_link_libraries(registration_signin PRIVATE qor_registration qor_sip_reg_client
                        ims_env_configstore ims_env_socket ims_env_link ostrel_test_support)
  target_compile_definitions(registration_signin PRIVATE
    SIGNIN_SIPP_SCENARIO="${CMAKE_CURRENT_LIST_DIR}/sipp/uac_register_authentication.xml")
endif()
