# Dial to first audio through the service API against baresip, both calling
# one sipp RTP echo through one kamailio in the same run, G.711 and AMR-NB:
# tshark times the first echoed packet; medians, p90 and the ratios.
if(TARGET qor_service_api)
  add_executable(dial_to_audio_bench ${CMAKE_CURRENT_LIST_DIR}/dial_to_audio.cpp)
  target_include_directories(dial_to_audio_bench PRIVATE
                             ${CMAKE_SOURCE_DIR}/ims_core/service_api/tests
                             ${CMAKE_SOURCE_DIR}/ims_core/MediaManager/tests)
  target_link_libraries(dial_to_audio_bench PRIVATE qor_service_api ostrel_test_support GTest::gtest)
endif()
