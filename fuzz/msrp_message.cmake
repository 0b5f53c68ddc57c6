ostrel_fuzzer(msrp_message_fuzz ${CMAKE_CURRENT_LIST_DIR}/msrp_message_fuzz.cpp DEPS qor_msrp)
