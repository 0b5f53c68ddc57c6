ostrel_fuzzer(config_values_fuzz ${CMAKE_CURRENT_LIST_DIR}/config_values_fuzz.cpp DEPS qor_configuration)
