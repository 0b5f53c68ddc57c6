# Page-mode MESSAGEs at 200 per second through the service API against
# sipp's own MESSAGEs at that rate, both to a sipp UAS through one kamailio,
# in a network namespace of the program's own.
if(TARGET qor_service_api)
  add_executable(page_mode_rate ${CMAKE_CURRENT_LIST_DIR}/page_mode_rate.cpp)
  target_link_libraries(page_mode_rate PRIVATE qor_service_api ostrel_test_support GTest::gtest)
  target_compile_definitions(page_mode_rate PRIVATE
    UAS_SCENARIO="${CMAKE_SOURCE_DIR}/ims_core/service_api/tests/sipp/uas_message_ok.xml"
    UAC_SCENARIO="${CMAKE_CURRENT_LIST_DIR}/sipp/uac_message_rate.xml")
endif()
