# Voice calls through the service API against baresip, both registered at
# one kamailio, in a network namespace of the program's own: sipp's INVITE
# to the application's answer (it accepts in its incoming-call callback)
# against sipp's INVITE to baresip's automatic answer, and calls the
# application places to baresip until Connected alternating with sipp's
# calls to baresip until its 200, timed on the wire by a tshark capture.
if(TARGET qor_service_api)
  add_executable(service_api_calls ${CMAKE_CURRENT_LIST_DIR}/service_api_calls.cpp)
  target_include_directories(service_api_calls PRIVATE
                             ${CMAKE_SOURCE_DIR}/ims_core/service_api/tests)
  target_link_libraries(service_api_calls PRIVATE qor_service_api ostrel_test_support GTest::gtest)
  target_compile_definitions(service_api_calls PRIVATE
    CALLER_SCENARIO="${CMAKE_SOURCE_DIR}/ims_core/service_api/tests/sipp/caller.xml"
    STAYING_SCENARIO="${CMAKE_SOURCE_DIR}/ims_core/service_api/tests/sipp/caller_stays.xml")
endif()
