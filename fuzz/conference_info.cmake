ostrel_fuzzer(conference_info_fuzz ${CMAKE_CURRENT_LIST_DIR}/conference_info_fuzz.cpp
              DEPS qor_im_conference)
