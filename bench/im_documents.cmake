# The page-mode message documents: IMDN notifications and resource lists
# of 1, 100 and 1000 entries written and read, against a bare expat parse
# of the same documents.
find_package(EXPAT REQUIRED)
if(TARGET qor_im_message)
  add_executable(im_documents_bench ${CMAKE_CURRENT_LIST_DIR}/im_documents_bench.cpp)
  target_link_libraries(im_documents_bench PRIVATE qor_im_message ims_env_configstore ims_env_sim
                        ostrel_test_support EXPAT::EXPAT benchmark::benchmark)
endif()
