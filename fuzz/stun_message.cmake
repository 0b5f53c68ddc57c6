ostrel_fuzzer(stun_message_fuzz ${CMAKE_CURRENT_LIST_DIR}/stun_message_fuzz.cpp DEPS qor_nat_traversal)
