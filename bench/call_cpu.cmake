# CPU per call on the media path (RTP, playout buffer and codecs, no sound
# device) for 1, 10 and 50 simultaneous G.711 and AMR-NB calls to sipp's
# RTP echo, against baresip carrying the same calls (and GStreamer the same
# G.711 calls) in the same run, as ratios.
add_executable(call_cpu_bench ${CMAKE_CURRENT_LIST_DIR}/call_cpu_bench.cpp)
target_link_libraries(call_cpu_bench PRIVATE sip_kit_rtp qor_media_manager ims_env_audio ims_env_socket ostrel_test_support)
target_include_directories(call_cpu_bench PRIVATE ${PROJECT_SOURCE_DIR}/ims_core/MediaManager/tests)
