# An idle, signed-in core: how often its threads wake up, counted from the
# kernel's context switches of each thread, beside baresip signed in to the
# same kamailio over the same period (wake-ups per second and their ratio).
add_executable(idle_wakeups_bench ${CMAKE_CURRENT_LIST_DIR}/idle_wakeups_bench.cpp)
target_link_libraries(idle_wakeups_bench PRIVATE qor_assembly ims_env_configstore ims_env_sim
                      ostrel_test_support GTest::gtest)
