ostrel_fuzzer(mime_parser_fuzz ${CMAKE_CURRENT_LIST_DIR}/mime_parser_fuzz.cpp DEPS qor_mime)
