ostrel_fuzzer(stun_discovery_fuzz ${CMAKE_CURRENT_LIST_DIR}/stun_discovery_fuzz.cpp DEPS qor_nat_traversal)
