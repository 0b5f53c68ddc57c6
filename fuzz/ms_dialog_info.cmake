ostrel_fuzzer(ms_dialog_info_fuzz ${CMAKE_CURRENT_LIST_DIR}/ms_dialog_info_fuzz.cpp DEPS qor_msmanager)
