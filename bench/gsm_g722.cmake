# Encode and decode speed of our GSM and G.722 codecs against libgsm and
# spandsp (48 kbit/s packed) in one run.
find_library(OSTREL_BENCH_LIBGSM gsm REQUIRED)
pkg_check_modules(OSTREL_BENCH_SPANDSP REQUIRED IMPORTED_TARGET spandsp)
add_executable(gsm_g722_bench ${CMAKE_CURRENT_LIST_DIR}/gsm_g722_bench.cpp)
target_link_libraries(gsm_g722_bench PRIVATE codec_gsm codec_g722 ${OSTREL_BENCH_LIBGSM}
                      PkgConfig::OSTREL_BENCH_SPANDSP benchmark::benchmark)
target_include_directories(gsm_g722_bench PRIVATE ${PROJECT_SOURCE_DIR}/codecs)
target_compile_definitions(gsm_g722_bench PRIVATE
  SPEECH_8K="${PROJECT_SOURCE_DIR}/codecs/gsm/tests/data/speech_8k.raw"
  SPEECH_16K="${PROJECT_SOURCE_DIR}/codecs/g722/tests/data/speech_16k.raw")
