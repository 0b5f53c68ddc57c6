# Line 0's sign-in against kamailio on the wire (tshark): the bring-up before
# the first REGISTER, the exchange and the way to Online, beside sipp's
# exchange with the same kamailio, in turns, in a network namespace of the
# benchmark's own.
add_executable(controller_online_bench ${CMAKE_CURRENT_LIST_DIR}/controller_online_bench.cpp)
target_compile_definitions(controller_online_bench PRIVATE
  SIGNIN_SIPP_SCENARIO="${CMAKE_CURRENT_LIST_DIR}/sipp/uac_register_authentication.xml")
target_link_libraries(controller_online_bench PRIVATE qor_assembly ims_env_configstore ims_env_sim
                      ostrel_test_support GTest::gtest)
