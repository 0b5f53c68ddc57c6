# Wake-ups of a standing call, per thread, voluntary and involuntary, from
# /proc: the service API's call and baresip's, both to one sipp RTP echo
# through one kamailio in the same run, G.711 and AMR-NB; the ratios.
if(TARGET qor_service_api)
  add_executable(call_wakeups_bench ${CMAKE_CURRENT_LIST_DIR}/call_wakeups.cpp)
  target_include_directories(call_wakeups_bench PRIVATE
                             ${CMAKE_SOURCE_DIR}/ims_core/service_api/tests
                             ${CMAKE_SOURCE_DIR}/ims_core/MediaManager/tests)
  target_link_libraries(call_wakeups_bench PRIVATE qor_service_api ostrel_test_support GTest::gtest)
endif()
