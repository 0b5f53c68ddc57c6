# The decompressor's virtual machine speed and the cost of a message.
add_executable(sigcomp_bench ${CMAKE_CURRENT_LIST_DIR}/sigcomp_bench.cpp)
target_link_libraries(sigcomp_bench PRIVATE vorn_sigcomp benchmark::benchmark)
target_compile_definitions(sigcomp_bench PRIVATE
  VORN_SIGCOMP_MESSAGES="${PROJECT_SOURCE_DIR}/sigcomp/tests/data/messages")
