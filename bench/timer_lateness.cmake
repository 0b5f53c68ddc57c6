# Timer lateness (median and 99th percentile) and the idle wake-ups of the
# clock and timer threads.
add_executable(timer_lateness ${CMAKE_CURRENT_LIST_DIR}/timer_lateness.cpp)
target_link_libraries(timer_lateness PRIVATE qor_runtime)
