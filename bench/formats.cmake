# Cost of the support formats: reading a reg event document, splitting a
# SIP multipart body, and loading a record by key from stores of growing size.
add_executable(formats_bench ${CMAKE_CURRENT_LIST_DIR}/formats_bench.cpp)
target_link_libraries(formats_bench PRIVATE qor_xml qor_mime qor_record_storage benchmark::benchmark)
