ostrel_fuzzer(video_frames_fuzz ${CMAKE_CURRENT_LIST_DIR}/video_frames_fuzz.cpp DEPS ims_env_video_frames)
