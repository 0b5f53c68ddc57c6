ostrel_fuzzer(chat_sessions_fuzz ${CMAKE_CURRENT_LIST_DIR}/chat_sessions_fuzz.cpp DEPS qor_service_api)
