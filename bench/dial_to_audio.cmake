# Calls through the service API against baresip, both to one sipp RTP echo
# through one kamailio in the same run, G.711 and AMR-NB:
# dial_to_audio_bench, dial to first audio (tshark times the first echoed
# packet; medians, p90 and the ratios);
# call_wakeups_bench, the wake-ups of a standing call per thread, voluntary
# and involuntary, from /proc; the ratios.
if(TARGET qor_service_api)
  foreach(bench dial_to_audio_bench call_wakeups_bench)
    string(REGEX REPLACE "_bench$" "" source ${bench})
    add_executable(${bench} ${CMAKE_CURRENT_LIST_DIR}/${source}.cpp)
    target_include_directories(${bench} PRIVATE
                               ${CMAKE_SOURCE_DIR}/ims_core/service_api/tests
                               ${CMAKE_SOURCE_DIR}/ims_core/MediaManager/tests)
    target_link_libraries(${bench} PRIVATE qor_service_api ostrel_test_support GTest::gtest)
  endforeach()
endif()
