# AMR-NB encoding speed, ours against opencore-amrnb in the same run.
pkg_check_modules(OPENCORE_AMRNB_ENC_BENCH IMPORTED_TARGET opencore-amrnb)
if(OPENCORE_AMRNB_ENC_BENCH_FOUND)
  add_executable(amrnb_enc_bench ${CMAKE_CURRENT_SOURCE_DIR}/amrnb_enc_bench.cpp)
  target_link_libraries(amrnb_enc_bench PRIVATE codec_amrnb PkgConfig::OPENCORE_AMRNB_ENC_BENCH benchmark::benchmark)
  target_compile_definitions(amrnb_enc_bench PRIVATE
    AMRNB_BENCH_SPEECH="${CMAKE_SOURCE_DIR}/codecs/amrnb/tests/data/speech_8k.raw")
endif()
