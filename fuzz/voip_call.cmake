ostrel_fuzzer(voip_call_fuzz ${CMAKE_CURRENT_LIST_DIR}/voip_call_fuzz.cpp
              DEPS qor_voip_call ostrel_test_support)
