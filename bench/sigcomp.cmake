# Signalling compression per algorithm and phase against zlib's raw deflate.
find_package(ZLIB REQUIRED)
add_executable(sigcomp_bench ${CMAKE_CURRENT_LIST_DIR}/sigcomp_bench.cpp)
target_link_libraries(sigcomp_bench PRIVATE vorn_sigcomp ostrel_oracle ZLIB::ZLIB)
target_include_directories(sigcomp_bench PRIVATE ${PROJECT_SOURCE_DIR}/sigcomp/tests)
target_compile_definitions(sigcomp_bench PRIVATE
  VORN_SIGCOMP_TEST_DATA="${PROJECT_SOURCE_DIR}/sigcomp/tests/data")

# Unconfirmed decompressions from one peer and from many: resident memory.
add_executable(sigcomp_flood ${CMAKE_CURRENT_LIST_DIR}/sigcomp_flood.cpp)
target_link_libraries(sigcomp_flood PRIVATE vorn_sigcomp ostrel_oracle)
target_include_directories(sigcomp_flood PRIVATE ${PROJECT_SOURCE_DIR}/sigcomp/tests)
target_compile_definitions(sigcomp_flood PRIVATE
  VORN_SIGCOMP_TEST_DATA="${PROJECT_SOURCE_DIR}/sigcomp/tests/data")
