# A group chat's conference-info documents of 10, 100 and 1000 users read
# and applied to the participant list, against a bare expat parse of the
# same documents.
find_package(EXPAT REQUIRED)
if(TARGET qor_im_conference)
  add_executable(conference_info_bench ${CMAKE_CURRENT_LIST_DIR}/conference_info_bench.cpp)
  target_link_libraries(conference_info_bench PRIVATE qor_im_conference EXPAT::EXPAT
                        benchmark::benchmark)
endif()
