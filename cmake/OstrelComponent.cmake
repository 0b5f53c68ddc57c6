# ostrel_component(<target> [DEPS <libs...>] [TEST_DEPS <libs...>])
#
# One component = one folder: every .cpp/.c in it becomes the static library
# <target>; every .cpp in its tests/ folder becomes the GoogleTest executable
# <target>_tests, registered with ctest. The folder is the public include path.
function(ostrel_component name)
  cmake_parse_arguments(C "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${C_DEPS})
  if(NOT OSTREL_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} ${C_TEST_DEPS}
                          GTest::gmock ostrel_test_main)
    # In the sanitizer builds the test programs' own code (tables, fixtures,
    # expectations) compiles unoptimised, still instrumented: at -O1 a test
    # source takes about half as long again, and test sources are most of
    # such a build. The code under test keeps the build's own level.
    if(OSTREL_SANITIZE OR OSTREL_TSAN)
      target_compile_options(${name}_tests PRIVATE -O0)
    endif()
    if(OSTREL_TEST_PCH)
      ostrel_test_pch(${name}_tests)
    endif()
    gtest_discover_tests(${name}_tests
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         DISCOVERY_MODE PRE_TEST
                         PROPERTIES TIMEOUT 120)
  endif()
endfunction()

# ostrel_test_pch(<target>): the test program's sources compile against a
# precompiled GoogleTest and GoogleMock. Parsing those headers is about half
# of what a test source costs to compile under the sanitizers. The header
# carries no timestamp, so that one restored from ccache (which then needs
# CCACHE_SLOPPINESS=pch_defines,time_macros, as test.sh sets) still loads.
function(ostrel_test_pch target)
  target_precompile_headers(${target} PRIVATE <gmock/gmock.h> <gtest/gtest.h>)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -Xclang -fno-pch-timestamp)
  endif()
endfunction()

# ostrel_fuzzer(<name> <source> DEPS <libs...>): one libFuzzer target.
function(ostrel_fuzzer name source)
  cmake_parse_arguments(F "" "" "DEPS" ${ARGN})
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${F_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# ostrel_add_subdirs(): adds every immediate subfolder that has a CMakeLists.txt.
macro(ostrel_add_subdirs)
  file(GLOB _children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(_child IN LISTS _children)
    if(IS_DIRECTORY ${_child} AND EXISTS ${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endmacro()

# ostrel_uses_second_core(<target>): the target's tests start the second
# core of tools/TestSupport (second_core.h), built before them.
function(ostrel_uses_second_core target)
  target_compile_definitions(${target} PRIVATE
                             SECOND_CORE_PROGRAM="$<TARGET_FILE:ostrel_second_core>")
  add_dependencies(${target} ostrel_second_core)
endfunction()
