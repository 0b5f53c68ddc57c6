ostrel_fuzzer(dns_answer_fuzz ${CMAKE_CURRENT_LIST_DIR}/dns_answer_fuzz.cpp DEPS ims_env_dns)
