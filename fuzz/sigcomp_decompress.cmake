ostrel_fuzzer(sigcomp_decompress_fuzz ${CMAKE_CURRENT_LIST_DIR}/sigcomp_decompress_fuzz.cpp
              DEPS vorn_sigcomp)
