ostrel_fuzzer(sigcomp_roundtrip_fuzz ${CMAKE_CURRENT_LIST_DIR}/sigcomp_roundtrip_fuzz.cpp
              DEPS vorn_sigcomp)
