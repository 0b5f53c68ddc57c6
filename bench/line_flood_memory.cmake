# What a stranger's requests leave behind in a signed-in line: resident
# memory before and after 2,000 requests of each kind sent straight to the
# line's port, and three rounds of the same malformed requests; kamailio
# as the registrar, in a network namespace of the program's own.
if(TARGET qor_service_api)
  add_executable(line_flood_memory ${CMAKE_CURRENT_LIST_DIR}/line_flood_memory.cpp)
  target_link_libraries(line_flood_memory PRIVATE qor_service_api ostrel_test_support GTest::gtest)
endif()
