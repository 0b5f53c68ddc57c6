# The playout buffer on the recorded jitter trace: cost per packet (put and
# get) and the share of packets lost to lateness (dropped or refused).
add_executable(avm_playout_bench ${CMAKE_CURRENT_LIST_DIR}/avm_playout_bench.cpp)
target_link_libraries(avm_playout_bench PRIVATE qor_media_manager benchmark::benchmark)
target_include_directories(avm_playout_bench PRIVATE ${PROJECT_SOURCE_DIR}/ims_core/MediaManager/tests)
