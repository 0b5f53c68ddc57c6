ostrel_fuzzer(im_session_contents_fuzz ${CMAKE_CURRENT_LIST_DIR}/im_session_contents_fuzz.cpp
              DEPS qor_im_session)
