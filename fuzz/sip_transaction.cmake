ostrel_fuzzer(sip_transaction_fuzz ${CMAKE_CURRENT_LIST_DIR}/sip_transaction_fuzz.cpp DEPS sip_kit)
target_include_directories(sip_transaction_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/sip_kit/tests)
