ostrel_fuzzer(video_formats_fuzz ${CMAKE_CURRENT_LIST_DIR}/video_formats_fuzz.cpp DEPS qor_sdp_provider)
