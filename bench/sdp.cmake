# SDP bodies read and written per second.
add_executable(sdp_bench ${CMAKE_CURRENT_LIST_DIR}/sdp_bench.cpp)
target_link_libraries(sdp_bench PRIVATE qor_sdp benchmark::benchmark)
