ostrel_fuzzer(sip_message_fuzz ${CMAKE_CURRENT_LIST_DIR}/sip_message_fuzz.cpp DEPS sip_kit)
