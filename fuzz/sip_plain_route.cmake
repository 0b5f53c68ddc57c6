ostrel_fuzzer(sip_plain_route_fuzz ${CMAKE_CURRENT_LIST_DIR}/sip_plain_route_fuzz.cpp DEPS sip_kit)
