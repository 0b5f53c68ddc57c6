# RTP packets per second through two kit sessions on loopback and the
# per-packet cost of the receiver statistics, against GStreamer's rtpbin
# with its jitter buffer moving the same 20 ms PCMU stream (gst-launch-1.0).
add_executable(rtp_session_bench ${CMAKE_CURRENT_LIST_DIR}/rtp_session_bench.cpp)
target_link_libraries(rtp_session_bench PRIVATE sip_kit_rtp ostrel_test_support benchmark::benchmark)
