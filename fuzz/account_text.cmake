ostrel_fuzzer(account_text_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/account_text_fuzz.cpp DEPS ostrel_account_text)
