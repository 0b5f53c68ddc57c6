# SILK decoding speed: ours against the reference codec (npm silk-wasm, run
# and timed by node in the same run; WebAssembly against native, so the
# comparison is informational).
add_executable(silk_bench ${CMAKE_CURRENT_LIST_DIR}/silk_bench.cpp)
target_link_libraries(silk_bench PRIVATE codec_silk ostrel_oracle benchmark::benchmark)
target_include_directories(silk_bench PRIVATE ${PROJECT_SOURCE_DIR}/codecs
                           ${PROJECT_SOURCE_DIR}/tools/TestSupport)
target_compile_definitions(silk_bench PRIVATE ${OSTREL_SILK_ORACLE_DEFINES})
