# Encode and decode speed of our iLBC, with ffmpeg's decoder on the same
# payloads in the same run (no encoder peer exists in Debian).
pkg_check_modules(OSTREL_BENCH_AVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
add_executable(ilbc_bench ${CMAKE_CURRENT_LIST_DIR}/ilbc_bench.cpp)
target_link_libraries(ilbc_bench PRIVATE codec_ilbc PkgConfig::OSTREL_BENCH_AVCODEC benchmark::benchmark)
target_include_directories(ilbc_bench PRIVATE ${PROJECT_SOURCE_DIR}/codecs)
target_compile_definitions(ilbc_bench PRIVATE
  SPEECH_8K="${PROJECT_SOURCE_DIR}/codecs/gsm/tests/data/speech_8k.raw")
