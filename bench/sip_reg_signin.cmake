# Sign-ins per second of the REGISTER client against kamailio, beside sipp's
# [authentication] REGISTER scenario at the same rate, and one sign-in's
# time beside baresip's (all peers started by the benchmark).
add_executable(sip_reg_signin_bench ${CMAKE_CURRENT_LIST_DIR}/sip_reg_signin_bench.cpp)
target_include_directories(sip_reg_signin_bench PRIVATE ${CMAKE_SOURCE_DIR}/ims_core/SipAdapter/RegClient)
target_link_libraries(sip_reg_signin_bench PRIVATE qor_sip_reg_client ims_env_configstore ims_env_sim
                      ims_env_socket ims_env_link ostrel_test_support)
target_compile_definitions(sip_reg_signin_bench PRIVATE
  SIGNIN_SIPP_SCENARIO="${CMAKE_CURRENT_LIST_DIR}/sipp/uac_register_authentication.xml")
