ostrel_fuzzer(final_report_fuzz ${CMAKE_CURRENT_LIST_DIR}/final_report_fuzz.cpp
              DEPS qor_im_conference)
