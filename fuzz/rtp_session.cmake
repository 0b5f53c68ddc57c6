ostrel_fuzzer(rtp_session_fuzz ${CMAKE_CURRENT_LIST_DIR}/rtp_session_fuzz.cpp DEPS sip_kit_rtp)
