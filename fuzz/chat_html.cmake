ostrel_fuzzer(chat_html_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/chat_html_fuzz.cpp DEPS ostrel_chat_html)
