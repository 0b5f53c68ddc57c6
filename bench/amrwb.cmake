# AMR-WB decoding speed, ours against opencore-amrwb in the same run, on
# streams vo-amrwbenc codes from a generated signal.
pkg_check_modules(OPENCORE_AMRWB_BENCH IMPORTED_TARGET opencore-amrwb)
pkg_check_modules(VO_AMRWBENC_BENCH IMPORTED_TARGET vo-amrwbenc)
if(OPENCORE_AMRWB_BENCH_FOUND AND VO_AMRWBENC_BENCH_FOUND)
  add_executable(amrwb_bench ${CMAKE_CURRENT_SOURCE_DIR}/amrwb_bench.cpp)
  target_link_libraries(amrwb_bench PRIVATE codec_amrwb PkgConfig::OPENCORE_AMRWB_BENCH
                        PkgConfig::VO_AMRWBENC_BENCH benchmark::benchmark)
  target_include_directories(amrwb_bench PRIVATE ${CMAKE_SOURCE_DIR}/codecs)
  target_compile_definitions(amrwb_bench PRIVATE
    AMRWB_BENCH_SPEECH="${CMAKE_SOURCE_DIR}/codecs/amrnb/tests/data/speech_8k.raw")
endif()
