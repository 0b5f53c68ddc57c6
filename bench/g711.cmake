# G.711 encode and decode speed of the codec dispatch's converters against
# spandsp's in one run, on the same speech.
pkg_check_modules(OSTREL_BENCH_G711_SPANDSP REQUIRED IMPORTED_TARGET spandsp)
add_executable(g711_bench ${CMAKE_CURRENT_LIST_DIR}/g711_bench.cpp)
target_link_libraries(g711_bench PRIVATE ims_env_audio PkgConfig::OSTREL_BENCH_G711_SPANDSP
                      benchmark::benchmark)
target_include_directories(g711_bench PRIVATE ${PROJECT_SOURCE_DIR}/codecs)
target_compile_definitions(g711_bench PRIVATE
  SPEECH_8K="${PROJECT_SOURCE_DIR}/codecs/gsm/tests/data/speech_8k.raw")
