# The cost of one Digest and one AKAv1-MD5 credentials header.
add_executable(sip_auth_bench ${CMAKE_CURRENT_LIST_DIR}/sip_auth_bench.cpp)
target_link_libraries(sip_auth_bench PRIVATE qor_sip_auth benchmark::benchmark)
