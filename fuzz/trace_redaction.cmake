ostrel_fuzzer(trace_redaction_fuzz ${CMAKE_CURRENT_LIST_DIR}/trace_redaction_fuzz.cpp DEPS qor_runtime)
