ostrel_fuzzer(sip_dialog_fuzz ${CMAKE_CURRENT_LIST_DIR}/sip_dialog_fuzz.cpp DEPS sip_kit)
