# SILK encoding speed: ours at complexities 0 and 2 against the reference
# encoder (npm silk-wasm, at settings of its own, run and timed by node in the
# same run; WebAssembly against native, so the comparison is informational).
add_executable(silk_enc_bench ${CMAKE_CURRENT_LIST_DIR}/silk_enc_bench.cpp)
target_link_libraries(silk_enc_bench PRIVATE codec_silk ostrel_oracle benchmark::benchmark)
target_include_directories(silk_enc_bench PRIVATE ${PROJECT_SOURCE_DIR}/codecs
                           ${PROJECT_SOURCE_DIR}/tools/TestSupport)
target_compile_definitions(silk_enc_bench PRIVATE ${OSTREL_SILK_ORACLE_DEFINES})
