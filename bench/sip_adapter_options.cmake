# OPTIONS answered per second by the running SIP adapter under a sipp load
# on loopback, against kamailio's options_reply() under the same load in
# the same run (both peers started by the benchmark).
add_executable(sip_adapter_options_bench ${CMAKE_CURRENT_LIST_DIR}/sip_adapter_options_bench.cpp)
target_link_libraries(sip_adapter_options_bench PRIVATE qor_sip_adapter ims_env_configstore ims_env_sim ims_env_socket
                      ostrel_test_support benchmark::benchmark)
