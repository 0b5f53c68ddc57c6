# Frame conversion cost per frame, ours against GStreamer's video converter
# (the engine of videoconvert) on the same frames: into 32-bit images and,
# for the renderer's layouts, into YUV 4:2:0 planes, at 176x144 and 640x480.
pkg_check_modules(OSTREL_BENCH_GST_VIDEO REQUIRED IMPORTED_TARGET gstreamer-video-1.0)
add_executable(video_frames_bench ${CMAKE_CURRENT_LIST_DIR}/video_frames_bench.cpp)
target_link_libraries(video_frames_bench PRIVATE ims_env_video_frames PkgConfig::OSTREL_BENCH_GST_VIDEO
                      benchmark::benchmark)
