# The kit under OPTIONS floods at three rates, three floods each: what it
# answers, how low its free timer slots go, whether they all come back,
# whether the core's own requests are ever refused, and its memory.
# The kit's test user agent asserts with GoogleTest: built with the tests.
if(TARGET GTest::gtest)
  add_executable(kit_flood_recovery ${CMAKE_CURRENT_LIST_DIR}/kit_flood_recovery.cpp)
  target_include_directories(kit_flood_recovery PRIVATE ${CMAKE_SOURCE_DIR}/sip_kit/tests)
  target_link_libraries(kit_flood_recovery PRIVATE sip_kit ostrel_test_support GTest::gtest)
  target_compile_definitions(kit_flood_recovery PRIVATE
    KIT_SIPP_SCENARIO="${CMAKE_SOURCE_DIR}/sip_kit/tests/sipp/uac_options_flood.xml")
endif()
