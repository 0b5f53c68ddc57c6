ostrel_fuzzer(name_addr_read_fuzz ${CMAKE_CURRENT_LIST_DIR}/name_addr_read_fuzz.cpp DEPS qor_runtime)
