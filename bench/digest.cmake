# Throughput of the message digests and the cost of one Milenage call.
add_executable(digest_bench ${CMAKE_CURRENT_LIST_DIR}/digest_bench.cpp)
target_link_libraries(digest_bench PRIVATE qor_digest ims_env_sim benchmark::benchmark)
