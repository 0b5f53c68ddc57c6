ostrel_fuzzer(ms_sipfrag_fuzz ${CMAKE_CURRENT_LIST_DIR}/ms_sipfrag_fuzz.cpp DEPS qor_msmanager)
