# Chat lines between two IM sessions of the assembled core through kamailio,
# and between it and the second core, against two bare MSRP sessions moving
# the same lines: rate and p99 latency as ratios.
add_executable(chat_lines_bench ${CMAKE_CURRENT_LIST_DIR}/chat_lines_bench.cpp)
target_link_libraries(chat_lines_bench PRIVATE qor_assembly qor_msrp ims_env_configstore
                      ims_env_sim ostrel_test_support GTest::gtest)
target_include_directories(chat_lines_bench PRIVATE
  ${CMAKE_SOURCE_DIR}/ims_core/ServiceEnabler/MessagingManager/msrp/tests)
ostrel_uses_second_core(chat_lines_bench)
