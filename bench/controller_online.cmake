# Line 0 going online and offline through the assembled components (the
# real SIP adapter and NAT traversal service, the registration answered by a
# fake at once) on a veth link in a network namespace of the benchmark's own.
add_executable(controller_online_bench ${CMAKE_CURRENT_LIST_DIR}/controller_online_bench.cpp)
target_link_libraries(controller_online_bench PRIVATE qor_assembly ims_env_configstore ims_env_sim
                      ostrel_test_support benchmark::benchmark GTest::gtest)
