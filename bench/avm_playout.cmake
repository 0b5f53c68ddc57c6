# The playout buffer on the recorded jitter trace against GStreamer's
# rtpjitterbuffer in a harness on a test clock and against baresip in a
# call fed the trace in real time, in the same run: cost per packet, the
# packets given up as late or lost, the silent frames played and the hold,
# as ratios. GStreamer is linked by this benchmark only, as the yardstick.
find_package(PkgConfig REQUIRED)
pkg_check_modules(OSTREL_GST_CHECK REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-check-1.0)
add_executable(avm_playout_bench ${CMAKE_CURRENT_LIST_DIR}/avm_playout_bench.cpp
                                 ${CMAKE_CURRENT_LIST_DIR}/baresip_playout.cpp)
target_link_libraries(avm_playout_bench PRIVATE qor_media_manager PkgConfig::OSTREL_GST_CHECK)
target_include_directories(avm_playout_bench PRIVATE ${PROJECT_SOURCE_DIR}/ims_core/MediaManager/tests
                           ${PROJECT_SOURCE_DIR}/tools/TestSupport)
