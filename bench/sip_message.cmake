# SIP messages parsed per second through the kit, against libre's decoder
# and raw libosip2 on the same real messages, interleaved.
pkg_check_modules(OSTREL_BENCH_OSIP2 REQUIRED IMPORTED_TARGET libosip2)
pkg_check_modules(OSTREL_BENCH_LIBRE REQUIRED IMPORTED_TARGET libre)
add_executable(sip_message_bench ${CMAKE_CURRENT_LIST_DIR}/sip_message_bench.cpp)
target_link_libraries(sip_message_bench PRIVATE sip_kit PkgConfig::OSTREL_BENCH_OSIP2
                      PkgConfig::OSTREL_BENCH_LIBRE)
target_compile_definitions(sip_message_bench PRIVATE
  SIP_BENCH_MESSAGES="${CMAKE_CURRENT_LIST_DIR}/sip_messages")
