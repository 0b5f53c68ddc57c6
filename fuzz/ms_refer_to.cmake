ostrel_fuzzer(ms_refer_to_fuzz ${CMAKE_CURRENT_LIST_DIR}/ms_refer_to_fuzz.cpp DEPS qor_msmanager)
