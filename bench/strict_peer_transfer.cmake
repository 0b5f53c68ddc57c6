# A file between our core and the strict MSRP peer of the tests (sipp as bob
# through kamailio), both ways, against socat on the same path in the same
# run: each direction's rate as a ratio, processor seconds of each side.
add_executable(strict_peer_transfer ${CMAKE_CURRENT_LIST_DIR}/strict_peer_transfer.cpp)
target_link_libraries(strict_peer_transfer PRIVATE qor_assembly qor_im_chat ims_env_configstore ims_env_sim
                      ostrel_oracle ostrel_test_support GTest::gtest)
target_include_directories(strict_peer_transfer PRIVATE
  ${CMAKE_SOURCE_DIR}/ims_core/ServiceEnabler/MessagingManager/session/chat/tests)
