# Mouth-to-ear delay on loopback: our media on the null device, one way
# between two media and through sipp's RTP echo, device to device and
# encoder to decoder, against baresip calling the same echo in the same
# run (its encoder to decoder, the points ours is compared at); median and
# p95 per codec, and the ratios.
add_executable(mouth_to_ear_bench ${CMAKE_CURRENT_LIST_DIR}/mouth_to_ear.cpp)
target_link_libraries(mouth_to_ear_bench PRIVATE qor_media_manager ims_env_socket ostrel_test_support)
target_include_directories(mouth_to_ear_bench PRIVATE ${PROJECT_SOURCE_DIR}/ims_core/MediaManager/tests)
