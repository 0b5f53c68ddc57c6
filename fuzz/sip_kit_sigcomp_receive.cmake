# The kit's test user agent it drives reports through GoogleTest.
find_package(GTest REQUIRED)
ostrel_fuzzer(sip_kit_sigcomp_receive_fuzz ${CMAKE_CURRENT_LIST_DIR}/sip_kit_sigcomp_receive_fuzz.cpp
              DEPS sip_kit ostrel_test_support GTest::gtest)
target_include_directories(sip_kit_sigcomp_receive_fuzz PRIVATE ${CMAKE_SOURCE_DIR}/sip_kit/tests)
