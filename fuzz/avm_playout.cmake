ostrel_fuzzer(avm_playout_fuzz ${CMAKE_CURRENT_LIST_DIR}/avm_playout_fuzz.cpp DEPS qor_media_manager)
