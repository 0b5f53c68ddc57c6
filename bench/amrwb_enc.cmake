# AMR-WB encoding speed, ours against vo-amrwbenc in the same run.
pkg_check_modules(VO_AMRWBENC_ENC_BENCH IMPORTED_TARGET vo-amrwbenc)
if(VO_AMRWBENC_ENC_BENCH_FOUND)
  add_executable(amrwb_enc_bench ${CMAKE_CURRENT_SOURCE_DIR}/amrwb_enc_bench.cpp)
  target_link_libraries(amrwb_enc_bench PRIVATE codec_amrwb PkgConfig::VO_AMRWBENC_ENC_BENCH benchmark::benchmark)
  target_include_directories(amrwb_enc_bench PRIVATE ${CMAKE_SOURCE_DIR}/codecs)
  target_compile_definitions(amrwb_enc_bench PRIVATE
    AMRWB_BENCH_SPEECH="${CMAKE_SOURCE_DIR}/codecs/amrnb/tests/data/speech_8k.raw")
endif()
