ostrel_fuzzer(im_file_name_fuzz ${CMAKE_CURRENT_LIST_DIR}/im_file_name_fuzz.cpp DEPS qor_im_session)
