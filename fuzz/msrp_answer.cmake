ostrel_fuzzer(msrp_answer_fuzz ${CMAKE_CURRENT_LIST_DIR}/msrp_answer_fuzz.cpp DEPS qor_msrp)
