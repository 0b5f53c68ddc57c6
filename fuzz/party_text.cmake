ostrel_fuzzer(party_text_fuzz ${CMAKE_CURRENT_LIST_DIR}/party_text_fuzz.cpp
              DEPS qor_runtime ostrel_account_text)
target_sources(party_text_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/ims_core/service_api/ims_name_addr.cpp)
target_include_directories(party_text_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/ims_core/service_api)
