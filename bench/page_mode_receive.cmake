# Page-mode MESSAGEs from sipp received and answered by the service API's
# line against a sipp UAS taking the same MESSAGEs through one kamailio, at
# 200 per second and flat out, in a network namespace of the program's own.
if(TARGET qor_service_api)
  add_executable(page_mode_receive ${CMAKE_CURRENT_LIST_DIR}/page_mode_receive.cpp)
  target_link_libraries(page_mode_receive PRIVATE qor_service_api ostrel_test_support GTest::gtest)
  target_compile_definitions(page_mode_receive PRIVATE
    UAS_SCENARIO="${CMAKE_SOURCE_DIR}/ims_core/service_api/tests/sipp/uas_message_ok.xml"
    UAC_SCENARIO="${CMAKE_CURRENT_LIST_DIR}/sipp/uac_message_rate.xml")
endif()
