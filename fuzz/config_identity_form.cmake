ostrel_fuzzer(config_identity_form_fuzz ${CMAKE_CURRENT_LIST_DIR}/config_identity_form_fuzz.cpp
              DEPS qor_configuration)
