# Cost of the most called kernel primitives: lock and unlock, queue post and
# receive, the send hand-over between two threads, and reading the clock.
add_executable(os_primitives ${CMAKE_CURRENT_LIST_DIR}/os_primitives.cpp)
target_link_libraries(os_primitives PRIVATE qor_runtime benchmark::benchmark)
