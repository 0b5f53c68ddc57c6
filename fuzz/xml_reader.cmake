ostrel_fuzzer(xml_reader_fuzz ${CMAKE_CURRENT_LIST_DIR}/xml_reader_fuzz.cpp DEPS qor_xml)
