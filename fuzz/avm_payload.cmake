ostrel_fuzzer(avm_payload_fuzz ${CMAKE_CURRENT_LIST_DIR}/avm_payload_fuzz.cpp DEPS qor_media_manager)
