# Fetch exchanges per second that the SIP adapter's notifier (subscriptions
# taken by a listener, answered and notified through the core) serves under
# sipp load, against sipp itself as the notifier in the same run.
add_executable(adapter_subsc_rate ${CMAKE_CURRENT_LIST_DIR}/adapter_subsc_rate.cpp)
target_link_libraries(adapter_subsc_rate PRIVATE qor_sip_subscription ims_env_configstore
                      ims_env_sim ims_env_socket ostrel_test_support)
target_compile_definitions(adapter_subsc_rate PRIVATE
  KIT_SIPP_DIR="${CMAKE_SOURCE_DIR}/sip_kit/tests/sipp")
