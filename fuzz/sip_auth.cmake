ostrel_fuzzer(sip_auth_fuzz ${CMAKE_CURRENT_LIST_DIR}/sip_auth_fuzz.cpp DEPS qor_sip_auth)
