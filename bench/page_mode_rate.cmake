# Page-mode MESSAGEs through one kamailio, in a network namespace of the
# program's own: page_mode_rate, sent through the service API against
# sipp's own MESSAGEs the same way (200 per second, and flat out), both to
# a sipp UAS;
# page_mode_receive, sipp's MESSAGEs received and answered by the service
# API's line against a sipp UAS taking the same, at 200 per second and
# flat out;
# page_mode_send_latency, how long Ims_MessagingSendMessage keeps its
# caller for texts of 5,000 and 60,000 characters (a MESSAGE, or a large
# message over a session of its own) against a ten-character one;
# page_mode_memory, the resident memory 10,000 received MESSAGEs leave
# after a warm-up, plain and asking for notifications, and 10,000 sent
# ones answered and notified.
if(TARGET qor_service_api)
  foreach(bench page_mode_rate page_mode_receive page_mode_send_latency page_mode_memory)
    add_executable(${bench} ${CMAKE_CURRENT_LIST_DIR}/${bench}.cpp)
    target_link_libraries(${bench} PRIVATE qor_service_api ostrel_test_support GTest::gtest)
    target_compile_definitions(${bench} PRIVATE
      UAS_SCENARIO="${CMAKE_SOURCE_DIR}/ims_core/service_api/tests/sipp/uas_message_ok.xml"
      UAC_SCENARIO="${CMAKE_CURRENT_LIST_DIR}/sipp/uac_message_rate.xml"
      ASKING_SCENARIO="${CMAKE_CURRENT_LIST_DIR}/sipp/uac_message_asking.xml"
      NOTIFIES_SCENARIO="${CMAKE_CURRENT_LIST_DIR}/sipp/uas_message_notifies.xml")
  endforeach()
endif()
