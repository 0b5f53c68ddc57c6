# Fetch exchanges (SUBSCRIBE, 200, NOTIFY, 200) per second that the kit's
# notifier serves under sipp load, against sipp itself as the notifier in
# the same run. The kit's test user agent asserts with GoogleTest: built
# with the tests.
if(TARGET GTest::gtest)
  add_executable(kit_subsc_rate ${CMAKE_CURRENT_LIST_DIR}/kit_subsc_rate.cpp)
  target_include_directories(kit_subsc_rate PRIVATE ${CMAKE_SOURCE_DIR}/sip_kit/tests)
  target_link_libraries(kit_subsc_rate PRIVATE sip_kit ostrel_test_support GTest::gtest)
  target_compile_definitions(kit_subsc_rate PRIVATE
    KIT_SIPP_DIR="${CMAKE_SOURCE_DIR}/sip_kit/tests/sipp")
endif()
