# A file from our core to the second-core program (two processes, each in a
# network namespace of its own) through kamailio, against socat moving the
# same file over raw TCP on loopback, alternating: rates as ratios, both
# cores' processor time, context switches and resident memory growth.
add_executable(file_transfer_bench ${CMAKE_CURRENT_LIST_DIR}/file_transfer_bench.cpp)
target_link_libraries(file_transfer_bench PRIVATE qor_assembly qor_im_chat ims_env_configstore
                      ims_env_sim ostrel_test_support GTest::gtest)
ostrel_uses_second_core(file_transfer_bench)
