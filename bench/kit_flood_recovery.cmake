# The kit under OPTIONS and INVITE floods at three rates, three floods each,
# while it registers and sends requests of its own: what it answers, how low
# its free timer slots go, whether they all come back, whether a REGISTER
# ever fails, its memory and its trace file; kamailio as the yardstick.
# The kit's test user agent asserts with GoogleTest: built with the tests.
if(TARGET GTest::gtest)
  add_executable(kit_flood_recovery ${CMAKE_CURRENT_LIST_DIR}/kit_flood_recovery.cpp)
  target_include_directories(kit_flood_recovery PRIVATE ${CMAKE_SOURCE_DIR}/sip_kit/tests)
  target_link_libraries(kit_flood_recovery PRIVATE sip_kit ostrel_test_support GTest::gtest)
  target_compile_definitions(kit_flood_recovery PRIVATE
    KIT_FLOOD_OPTIONS="${CMAKE_CURRENT_LIST_DIR}/sipp/uac_flood_options.xml"
    KIT_FLOOD_INVITE="${CMAKE_CURRENT_LIST_DIR}/sipp/uac_flood_invite.xml")
endif()
