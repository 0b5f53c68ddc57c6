# Line 0's life against kamailio as its registrar (the assembled core with
# the real RegProvider), in a network namespace of the benchmark's own:
# online and offline requests and a link coming back, each as a ratio to
# sipp's REGISTER-401-REGISTER-200 exchange with the same kamailio.
add_executable(controller_kamailio_bench ${CMAKE_CURRENT_LIST_DIR}/controller_kamailio_bench.cpp)
target_compile_definitions(controller_kamailio_bench PRIVATE
  SIGNIN_SIPP_SCENARIO="${CMAKE_CURRENT_LIST_DIR}/sipp/uac_register_authentication.xml")
target_link_libraries(controller_kamailio_bench PRIVATE qor_assembly ims_env_configstore
                      ims_env_sim ostrel_test_support GTest::gtest)
