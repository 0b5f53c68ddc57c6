# The request rate the kit answers without turning requests away with 503:
# sipp sends five seconds of OPTIONS at each rate, over UDP on loopback.
# The kit's test user agent asserts with GoogleTest: built with the tests.
if(TARGET GTest::gtest)
  add_executable(kit_options_rate ${CMAKE_CURRENT_LIST_DIR}/kit_options_rate.cpp)
  target_include_directories(kit_options_rate PRIVATE ${CMAKE_SOURCE_DIR}/sip_kit/tests)
  target_link_libraries(kit_options_rate PRIVATE sip_kit ostrel_test_support GTest::gtest)
  target_compile_definitions(kit_options_rate PRIVATE
    KIT_SIPP_SCENARIO="${CMAKE_SOURCE_DIR}/sip_kit/tests/sipp/uac_options_flood.xml")
endif()
