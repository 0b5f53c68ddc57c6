# Calls per second the kit's call control answers (INVITE, 180, 200, ACK,
# BYE) under sipp's load on loopback, and the set-up time INVITE to 200.
# The kit's test user agent asserts with GoogleTest: built with the tests.
if(TARGET GTest::gtest)
  add_executable(kit_call_rate ${CMAKE_CURRENT_LIST_DIR}/kit_call_rate.cpp)
  target_include_directories(kit_call_rate PRIVATE ${CMAKE_SOURCE_DIR}/sip_kit/tests)
  target_link_libraries(kit_call_rate PRIVATE sip_kit ostrel_test_support GTest::gtest)
  target_compile_definitions(kit_call_rate PRIVATE
    KIT_CALL_SCENARIO="${CMAKE_SOURCE_DIR}/sip_kit/tests/sipp/uac_call_load.xml")
endif()
