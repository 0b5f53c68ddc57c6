# Challenged MESSAGEs completed per second through one kamailio that wants
# Digest credentials: the running SIP adapter against a sipp UAC with
# [authentication] in the same run (both peers started by the benchmark).
add_executable(sip_adapter_auth_bench ${CMAKE_CURRENT_LIST_DIR}/sip_adapter_auth_bench.cpp)
target_link_libraries(sip_adapter_auth_bench PRIVATE qor_sip_adapter ims_env_configstore ims_env_sim
                      ims_env_socket ostrel_test_support benchmark::benchmark)
