# The resident memory an endless MSRP SEND (400 MiB, Byte-Range 1-*/*)
# from the strict MSRP peer makes our core hold, with the 413 and the line
# after it, against socat carrying the same bytes into /dev/null.
add_executable(msrp_endless_send ${CMAKE_CURRENT_LIST_DIR}/msrp_endless_send.cpp)
target_link_libraries(msrp_endless_send PRIVATE qor_assembly qor_im_chat ims_env_configstore ims_env_sim
                      ostrel_test_support GTest::gtest)
target_include_directories(msrp_endless_send PRIVATE
  ${CMAKE_SOURCE_DIR}/ims_core/ServiceEnabler/MessagingManager/session/chat/tests)
