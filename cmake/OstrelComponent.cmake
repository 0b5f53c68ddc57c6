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
    ostrel_test_code_level(${name}_tests)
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
# of what a test source costs to compile under the sanitizers. Outside the
# desktop tree every test program compiles with the same flags, so they all
# share one header, precompiled once (ostrel_test_pch_host); the desktop
# tree's programs compile with Qt's flags (position-independent code, its
# macros), which clang refuses to mix with another's header, so each has
# its own. The header carries no timestamp, so that one restored from ccache
# (which then needs CCACHE_SLOPPINESS=pch_defines,time_macros, as test.sh
# sets) still loads.
function(ostrel_test_pch target)
  ostrel_test_pch_flags(${target})
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${PROJECT_SOURCE_DIR}/ims_qt/" in_desktop)
  if(in_desktop EQUAL 0)
    target_precompile_headers(${target} PRIVATE <gmock/gmock.h> <gtest/gtest.h>)
  else()
    target_precompile_headers(${target} REUSE_FROM ostrel_test_pch_host)
  endif()
endfunction()

# Some programs get -pthread from a library's pkg-config flags, others not;
# clang takes a header precompiled with it only for sources compiled with it
# and the other way round, so all of them compile with it.
function(ostrel_test_pch_flags target)
  target_compile_options(${target} PRIVATE -pthread)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -Xclang -fno-pch-timestamp)
  endif()
endfunction()

# ostrel_test_pch_host(): the holder of the shared header, a test program
# with no tests of its own, compiled and linked as every test program is
# (the same test-code level, the same threads and GoogleTest flags), so
# that its header fits them all. Made before the component trees, so that
# no folder's own compile options reach it.
function(ostrel_test_pch_host)
  set(source ${CMAKE_BINARY_DIR}/ostrel_test_pch_host.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The shared precompiled GoogleTest's holder.\n")
  add_executable(ostrel_test_pch_host ${source})
  target_link_libraries(ostrel_test_pch_host PRIVATE GTest::gmock ostrel_test_main)
  ostrel_test_code_level(ostrel_test_pch_host)
  ostrel_test_pch_flags(ostrel_test_pch_host)
  target_precompile_headers(ostrel_test_pch_host PRIVATE <gmock/gmock.h> <gtest/gtest.h>)
endfunction()

# In the sanitizer builds the test programs' own code (tables, fixtures,
# expectations) compiles unoptimised, still instrumented: at -O1 a test
# source takes about half as long again, and test sources are most of such
# a build. The code under test keeps the build's own level.
function(ostrel_test_code_level target)
  if(OSTREL_SANITIZE OR OSTREL_TSAN)
    target_compile_options(${target} PRIVATE -O0)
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
