# A file between two file-transfer sessions of the assembled core through
# kamailio, against socat moving the same file over raw TCP in the same
# run: rate as a ratio, and the core's resident memory growth meanwhile.
add_executable(file_transfer_bench ${CMAKE_CURRENT_LIST_DIR}/file_transfer_bench.cpp)
target_link_libraries(file_transfer_bench PRIVATE qor_assembly qor_im_chat ims_env_configstore
                      ims_env_sim ostrel_test_support GTest::gtest)
