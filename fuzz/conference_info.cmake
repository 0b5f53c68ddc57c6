ostrel_fuzzer(conference_info_fuzz ${CMAKE_CURRENT_LIST_DIR}/conference_info_fuzz.cpp
              DEPS qor_im_conference)
if(TARGET conference_info_fuzz)
  target_include_directories(conference_info_fuzz PRIVATE
      ${CMAKE_CURRENT_LIST_DIR}/../ims_core/ServiceEnabler/MessagingManager/conference/tests)
endif()
