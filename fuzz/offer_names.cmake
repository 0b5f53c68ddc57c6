ostrel_fuzzer(offer_names_fuzz ${CMAKE_CURRENT_LIST_DIR}/offer_names_fuzz.cpp DEPS ostrel_offer_names)
