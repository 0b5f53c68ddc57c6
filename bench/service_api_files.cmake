# A file through the service API's file transfer, both ways between the
# application and the second-core program through one kamailio, against
# socat copying it over loopback TCP in the same run: rates as ratios.
if(TARGET qor_service_api)
  add_executable(service_api_files ${CMAKE_CURRENT_LIST_DIR}/service_api_files.cpp)
  target_link_libraries(service_api_files PRIVATE qor_service_api ostrel_test_support GTest::gtest)
  ostrel_uses_second_core(service_api_files)
endif()
