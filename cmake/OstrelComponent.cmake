# ostrel_component(<target> [DEPS <libs...>] [TEST_DEPS <libs...>] [ONE_TEST_PROCESS])
#
# One component = one folder: every .cpp/.c in it becomes the static library
# <target>; every .cpp in its tests/ folder becomes the GoogleTest executable
# <target>_tests, registered with ctest. The folder is the public include path.
# ONE_TEST_PROCESS: the tests start no peer, no second core and no display,
# so they run together in a few processes rather than one each.
function(ostrel_component name)
  cmake_parse_arguments(C "ONE_TEST_PROCESS" "" "DEPS;TEST_DEPS" ${ARGN})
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
    set(sharing "")
    if(C_ONE_TEST_PROCESS)
      set(sharing ONE_TEST_PROCESS)
    endif()
    ostrel_test_program(${name}_tests ${tests} LIBS ${name} ${C_TEST_DEPS} ${sharing})
  endif()
endfunction()

# ostrel_test_program(<target> <sources...> LIBS <libs...> [ONE_TEST_PROCESS]):
# a GoogleTest program on the test main, registered with ctest. Each case
# is a test of its own, run in a process (and so a network namespace) of
# its own: its peers never meet another case's. ONE_TEST_PROCESS registers
# the program's cases instead in shards of one process each (GoogleTest's
# own sharding): under the sanitizers a process costs more to start than
# most unit cases take, and the suite on two cores is bound by it. A
# failing case is still named in the shard's output.
function(ostrel_test_program target)
  cmake_parse_arguments(T "ONE_TEST_PROCESS" "" "LIBS" ${ARGN})
  add_executable(${target} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gmock ostrel_test_main)
  ostrel_test_code_level(${target})
  if(OSTREL_TEST_PCH)
    ostrel_test_pch(${target})
  endif()
  if(T_ONE_TEST_PROCESS)
    ostrel_test_shards(${target} ${T_UNPARSED_ARGUMENTS})
  else()
    gtest_discover_tests(${target}
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         DISCOVERY_MODE PRE_TEST
                         PROPERTIES TIMEOUT 120)
  endif()
endfunction()

# As many shards as test sources: a shard then stays far within ctest's
# 120 seconds under the sanitizers on a loaded machine (the video frames'
# oracle cases took 71 s in one shard of 27 cases on two cores), and the
# shards of a large program spread over the cores.
function(ostrel_test_shards target)
  list(LENGTH ARGN shards)
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    add_test(NAME ${target}/${index} COMMAND ${target}
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${target}/${index} PROPERTIES TIMEOUT 120 ENVIRONMENT
                         "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
  endforeach()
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
