find_package(ZLIB REQUIRED)
ostrel_fuzzer(content_coding_fuzz ${CMAKE_CURRENT_LIST_DIR}/content_coding_fuzz.cpp DEPS sip_kit ZLIB::ZLIB)
