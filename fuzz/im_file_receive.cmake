ostrel_fuzzer(im_file_receive_fuzz ${CMAKE_CURRENT_LIST_DIR}/im_file_receive_fuzz.cpp DEPS qor_im_session)
