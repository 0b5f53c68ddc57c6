ostrel_fuzzer(peer_accept_fuzz ${CMAKE_CURRENT_LIST_DIR}/peer_accept_fuzz.cpp DEPS qor_service_api)
