# A soak of the signed-in line through the service API, kamailio as its
# registrar and proxy, in a network namespace of the program's own: sipp's
# 100,000 requests of eight kinds over UDP and TCP, straight from strangers
# and through the proxy; what the line holds before, right after and after
# a rest; then a sign-out and in, a call to baresip and a page-mode message.
if(TARGET qor_service_api)
  add_executable(line_soak ${CMAKE_CURRENT_LIST_DIR}/line_soak.cpp)
  target_include_directories(line_soak PRIVATE ${CMAKE_SOURCE_DIR}/ims_core/service_api/tests)
  target_link_libraries(line_soak PRIVATE qor_service_api ostrel_test_support GTest::gtest)
  target_compile_definitions(line_soak PRIVATE
    UAS_SCENARIO="${CMAKE_SOURCE_DIR}/ims_core/service_api/tests/sipp/uas_message_ok.xml")
endif()
