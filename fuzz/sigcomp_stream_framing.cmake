ostrel_fuzzer(sigcomp_stream_framing_fuzz ${CMAKE_CURRENT_LIST_DIR}/sigcomp_stream_framing_fuzz.cpp
              DEPS vorn_sigcomp)
