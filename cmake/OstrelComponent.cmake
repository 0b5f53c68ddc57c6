# ostrel_component(<target> [DEPS <libs...>] [TEST_DEPS <libs...>]
#                  [ONE_TEST_PROCESS | OWN_PROCESS_TESTS <test sources...>] [DISPLAY_TESTS])
#
# One component = one folder: every .cpp/.c in it becomes the static library
# <target>; every .cpp in its tests/ folder becomes the GoogleTest executable
# <target>_tests, registered with ctest. The folder is the public include path.
# ONE_TEST_PROCESS: the tests start no peer, no second core and no display,
# so they run together in a few processes rather than one each.
# OWN_PROCESS_TESTS: only the tests/ sources named start such things (or
# have cases too long to share a shard); the cases of the others run
# together as with ONE_TEST_PROCESS.
# DISPLAY_TESTS: the cases run Qt windows on an Xvfb of their own; they
# carry the label "display" (see ostrel_test_program).
function(ostrel_component name)
  cmake_parse_arguments(C "ONE_TEST_PROCESS;DISPLAY_TESTS" "" "DEPS;TEST_DEPS;OWN_PROCESS_TESTS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  ostrel_library_unity(${name})
  target_link_libraries(${name} PUBLIC ${C_DEPS})
  if(NOT OSTREL_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests)
    set(sharing "")
    if(C_ONE_TEST_PROCESS)
      set(sharing ONE_TEST_PROCESS)
    elseif(C_OWN_PROCESS_TESTS)
      list(TRANSFORM C_OWN_PROCESS_TESTS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/tests/)
      set(sharing OWN_PROCESS_TESTS ${C_OWN_PROCESS_TESTS})
    endif()
    if(C_DISPLAY_TESTS)
      list(APPEND sharing DISPLAY_TESTS)
    endif()
    ostrel_test_program(${name}_tests ${tests} LIBS ${name} ${C_TEST_DEPS} ${sharing})
  endif()
endfunction()

# ostrel_test_program(<target> <sources...> LIBS <libs...>
#                     [ONE_TEST_PROCESS | OWN_PROCESS_TESTS <sources...>]):
# a GoogleTest program on the test main, registered with ctest. Each case
# is a test of its own, run in a process (and so a network namespace) of
# its own: its peers never meet another case's. ONE_TEST_PROCESS registers
# the program's cases instead in shards of one process each (GoogleTest's
# own sharding): under the sanitizers a process costs more to start than
# most unit cases take, and the suite on two cores is bound by it. A
# failing case is still named in the shard's output. OWN_PROCESS_TESTS:
# the cases of the sources named keep a process each, the others' share
# shards (display cases too: one Xvfb and one WebKit start a shard).
# DISPLAY_TESTS: each case drives windows on an Xvfb of its own, which
# under the sanitizers keeps a core busy (WebKit's pages above all), unlike
# the peer cases that mostly wait: labelled "display", so that CI's suite
# runs them apart, one per core.
function(ostrel_test_program target)
  cmake_parse_arguments(T "ONE_TEST_PROCESS;DISPLAY_TESTS" "" "LIBS;OWN_PROCESS_TESTS" ${ARGN})
  add_executable(${target} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gmock ostrel_test_main)
  ostrel_test_code_level(${target})
  if(OSTREL_TEST_PCH)
    ostrel_test_pch(${target})
  endif()
  ostrel_test_unity(${target})
  if(T_ONE_TEST_PROCESS)
    ostrel_test_shards(${target} "" ${T_UNPARSED_ARGUMENTS})
    return()
  endif()
  set(labels "")
  if(T_DISPLAY_TESTS)
    set(labels LABELS display)
  endif()
  set(others "")
  if(T_OWN_PROCESS_TESTS)
    set(unit_sources ${T_UNPARSED_ARGUMENTS})
    list(REMOVE_ITEM unit_sources ${T_OWN_PROCESS_TESTS})
    ostrel_test_cases(unit_cases unit_sources ${unit_sources})
    if(unit_cases)
      ostrel_test_shards(${target} "${unit_cases}" ${unit_sources})
      set(others "-${unit_cases}")
    endif()
  endif()
  # The cases are listed when ctest starts, beside whatever else runs: a
  # sanitized program on a loaded machine took longer than the 5 s CMake
  # gives a listing by default, which failed the whole ctest run.
  gtest_discover_tests(${target}
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                       DISCOVERY_MODE PRE_TEST
                       DISCOVERY_TIMEOUT 60
                       TEST_FILTER "${others}"
                       PROPERTIES TIMEOUT 120 ${labels})
endfunction()

# The named cases (full GoogleTest names, of this folder's test programs)
# get these ctest properties. The cases are discovered when ctest runs, so
# the properties are written to a file ctest reads once they are; one call
# of each kind a folder, after its component.
function(ostrel_case_properties file properties)
  if(NOT OSTREL_TESTS)
    return()
  endif()
  string(REPLACE ";" " " cases "${ARGN}")
  set(path ${CMAKE_CURRENT_BINARY_DIR}/${file}.cmake)
  file(WRITE ${path} "set_tests_properties(${cases} PROPERTIES ${properties})\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${path})
endfunction()

# ostrel_long_cases(<cases...>): ctest's limit for the cases is five
# minutes, not two: cases that walk a long road with peers in real time
# take more than two under the sanitizers on a loaded machine.
function(ostrel_long_cases)
  ostrel_case_properties(long_cases_timeout "TIMEOUT 300" ${ARGN})
endfunction()

# ostrel_serial_cases(<cases...>): the cases run with no other case beside
# them: each carries a peer's steady load for its whole run (calls at a
# fixed rate), which the sanitizers on two cores shared with two others
# cannot keep up with, and the SIP stack then sheds calls as overload.
function(ostrel_serial_cases)
  ostrel_case_properties(serial_cases "RUN_SERIAL TRUE" ${ARGN})
endfunction()

# ostrel_test_cases(<filter var> <sources var> <sources...>): the GoogleTest
# filter of the cases the sources declare, each by its full name, and the
# sources that declare any. A case declared in a form this does not read is
# left out of the filter, and so gets a process of its own: it still runs,
# once.
function(ostrel_test_cases var sources_var)
  set(names "")
  set(declaring "")
  set(space "[ \t\r\n]*")
  foreach(source ${ARGN})
    file(READ ${source} text)
    string(REGEX MATCHALL "\nTEST(_F|_P)?\\(${space}[A-Za-z0-9_]+${space},${space}[A-Za-z0-9_]+"
           declarations "${text}")
    if(declarations)
      list(APPEND declaring ${source})
    endif()
    foreach(declaration ${declarations})
      string(REGEX REPLACE "[ \t\r\n]" "" declaration "${declaration}")
      string(REGEX MATCH "^TEST(_P)?\\(([A-Za-z0-9_]+),([A-Za-z0-9_]+)$" found "${declaration}")
      if(NOT found)
        string(REGEX MATCH "^TEST_F\\(([A-Za-z0-9_]+),([A-Za-z0-9_]+)$" found "${declaration}")
        list(APPEND names "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}")
      elseif(CMAKE_MATCH_1)
        # A parameterised case is named <instance>/<suite>.<case>/<value>.
        list(APPEND names "*/${CMAKE_MATCH_2}.${CMAKE_MATCH_3}/*")
      else()
        list(APPEND names "${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
      endif()
    endforeach()
  endforeach()
  list(JOIN names ":" filter)
  set(${var} "${filter}" PARENT_SCOPE)
  set(${sources_var} ${declaring} PARENT_SCOPE)
endfunction()

# ostrel_test_shards(<target> <filter> <sources...>): the cases the filter
# lets through (all of them with an empty filter) in as many shards as test
# sources: a shard then stays far within ctest's 120 seconds under the
# sanitizers on a loaded machine (the video frames' oracle cases took 71 s
# in one shard of 27 cases on two cores), and the shards of a large program
# spread over the cores.
function(ostrel_test_shards target filter)
  list(LENGTH ARGN shards)
  math(EXPR last "${shards} - 1")
  set(arguments "")
  if(filter)
    set(arguments "--gtest_filter=${filter}")
  endif()
  foreach(index RANGE ${last})
    add_test(NAME ${target}/${index} COMMAND ${target} ${arguments}
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    # labels: the calling ostrel_test_program's ("display" for display shards).
    set_tests_properties(${target}/${index} PROPERTIES TIMEOUT 120 ${labels} ENVIRONMENT
                         "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()

# ostrel_test_pch(<target>): the test program's sources compile against a
# precompiled GoogleTest and GoogleMock. Parsing those headers is about half
# of what a test source costs to compile under the sanitizers. Every test
# program that does not link Qt compiles with the same flags, so they all
# share one header, precompiled once (ostrel_test_pch_host). Those that link
# Qt compile with its flags (its macros), which clang refuses to mix with
# another's header: they share one of their own that holds Qt's headers as
# well (ostrel_desktop_test_pch_host), since those are most of what a
# desktop test source costs. The header carries no timestamp, so that one
# restored from ccache (which then needs
# CCACHE_SLOPPINESS=pch_defines,time_macros, as test.sh sets) still loads.
function(ostrel_test_pch target)
  ostrel_test_pch_flags(${target})
  ostrel_links_qt(qt ${target})
  if(qt)
    target_precompile_headers(${target} REUSE_FROM ostrel_desktop_test_pch_host)
  else()
    target_precompile_headers(${target} REUSE_FROM ostrel_test_pch_host)
  endif()
endfunction()

# ostrel_linked_targets(<var> <targets...>): the targets and every name
# they link, directly or through another of this project's libraries.
function(ostrel_linked_targets var)
  set(pending ${ARGN})
  set(seen "")
  while(pending)
    list(POP_FRONT pending target)
    if(target IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${target})
    if(NOT TARGET ${target})
      continue()
    endif()
    get_target_property(imported ${target} IMPORTED)
    if(NOT imported)
      get_target_property(links ${target} LINK_LIBRARIES)
      if(links)
        list(APPEND pending ${links})
      endif()
    endif()
  endwhile()
  set(${var} ${seen} PARENT_SCOPE)
endfunction()

# ostrel_links_qt(<var> <target>): whether the target links Qt, directly or
# through another of this project's libraries.
function(ostrel_links_qt var target)
  ostrel_linked_targets(linked ${target})
  list(FILTER linked INCLUDE REGEX "^Qt5::")
  if(linked)
    set(${var} TRUE PARENT_SCOPE)
  else()
    set(${var} FALSE PARENT_SCOPE)
  endif()
endfunction()

# ostrel_desktop_test_pch_host(): the holder of the desktop test programs'
# shared header: GoogleTest with the Qt modules the desktop uses, compiled
# as a test program is. It takes only Qt Core's macros, which every test
# program that links Qt has: clang lets a source define
# macros its precompiled header was made without, but not leave out one it
# was made with. The other modules' folders are on its include path
# without their macros; QtTest's own header, whose content depends on
# them, stays out.
function(ostrel_desktop_test_pch_host)
  set(headers "")
  set(includes "")
  foreach(module Core Gui Widgets Sql Network Multimedia WebKit WebKitWidgets)
    list(APPEND headers <Qt${module}>)
    list(APPEND includes $<TARGET_PROPERTY:Qt5::${module},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/ostrel_desktop_test_pch_host.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The desktop tests' precompiled headers' holder.\n")
  add_executable(ostrel_desktop_test_pch_host ${source})
  target_link_libraries(ostrel_desktop_test_pch_host PRIVATE GTest::gmock ostrel_test_main Qt5::Core)
  target_include_directories(ostrel_desktop_test_pch_host PRIVATE ${includes})
  ostrel_test_code_level(ostrel_desktop_test_pch_host)
  ostrel_test_pch_flags(ostrel_desktop_test_pch_host)
  target_precompile_headers(ostrel_desktop_test_pch_host PRIVATE
                            <gmock/gmock.h> <gtest/gtest.h> ${headers})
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

# ostrel_test_unity(<target>): with OSTREL_UNITY_TESTS the test program's
# sources compile a few at a time as one unit. Under the sanitizers most of
# a test source's cost is what every source of a program repeats: the
# product headers, and GoogleTest's and the standard library's templates
# instantiated and instrumented once per unit. The cases, their names and
# shards stay as they are; a source whose own names clash with another's
# of its program is marked apart (ostrel_unity_apart). Qt's generated code
# (moc, uic, rcc) stays out of the units, as CMake keeps it. The sources
# apart are those whose clashes fell within one unit of eight: a larger
# unit meets more of them, and a source added to a program moves the later
# ones to other units.
# In a test program on QtTest each unit reads it first: a source that
# drives the real program brings X11's macros (KeyPress and the like),
# which break QtTest's headers when a later source of its unit is the
# first to include them.
function(ostrel_test_unity target)
  ostrel_unity_when(OSTREL_UNITY_TESTS ${target})
  get_target_property(links ${target} LINK_LIBRARIES)
  if(OSTREL_UNITY_TESTS AND "Qt5::Test" IN_LIST links)
    set_target_properties(${target} PROPERTIES UNITY_BUILD_CODE_BEFORE_INCLUDE "#include <QTest>")
  endif()
endfunction()

# ostrel_unity_when(<switch> <target>): eight sources to a unit when the
# switch is on.
function(ostrel_unity_when switch target)
  if(${switch})
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

# ostrel_unity_apart(<sources...>): tests/ sources of this folder that
# compile on their own even in a unity build, as they define names another
# source of their program defines too.
function(ostrel_unity_apart)
  list(TRANSFORM ARGN PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/tests/)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# ostrel_library_unity(<target>): with OSTREL_UNITY_LIBS the library's
# sources compile a few at a time as one unit, as the test programs' do with
# OSTREL_UNITY_TESTS, and for the same reason: the headers they share and
# the templates they instantiate are compiled and instrumented once per unit
# (Qt's headers above all, in the desktop tree's libraries).
# A source whose file-local names (static, anonymous namespace, macros left
# defined) clash with another's of its library, or could pick another's
# overload, is marked apart (ostrel_library_unity_apart).
function(ostrel_library_unity target)
  ostrel_unity_when(OSTREL_UNITY_LIBS ${target})
endfunction()

# ostrel_library_unity_apart(<sources...>): sources of this folder's library
# that compile on their own even in a unity build.
function(ostrel_library_unity_apart)
  list(TRANSFORM ARGN PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# ostrel_library_unity_own_names(<target> <names...>): names that each
# source of the library defines for itself at file scope (its trace module
# and function numbers): in a unity build each source's are spelt apart, by
# the unit's id for that source, so that they neither clash nor reach the
# next source of the unit.
function(ostrel_library_unity_own_names target)
  if(NOT OSTREL_UNITY_LIBS)
    return()
  endif()
  string(CONCAT before "#ifndef OSTREL_UNITY_OWN\n"
         "#define OSTREL_UNITY_JOIN(name, id) name##_##id\n"
         "#define OSTREL_UNITY_OWN(name, id) OSTREL_UNITY_JOIN(name, id)\n#endif")
  set(after "")
  foreach(name ${ARGN})
    string(APPEND before "\n#define ${name} OSTREL_UNITY_OWN(${name}, OSTREL_UNITY_ID)")
    string(APPEND after "#undef ${name}\n")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD_UNIQUE_ID OSTREL_UNITY_ID
                        UNITY_BUILD_CODE_BEFORE_INCLUDE "${before}"
                        UNITY_BUILD_CODE_AFTER_INCLUDE "${after}")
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
  set_property(GLOBAL APPEND PROPERTY OSTREL_FUZZ_TARGETS ${name})
endfunction()

# ostrel_fuzz_coverage(<fuzz targets...>): the fuzz targets and every
# library they link, directly or through another, compile with libFuzzer's
# coverage instrumentation. Nothing else does: the test programs and the
# libraries no fuzz target links (the desktop's, the test support) never
# run under libFuzzer, and the instrumentation of every comparison costs a
# test source about a sixth of its compile time.
function(ostrel_fuzz_coverage)
  ostrel_linked_targets(linked ${ARGN})
  foreach(target IN LISTS linked)
    if(NOT TARGET ${target})
      continue()
    endif()
    get_target_property(imported ${target} IMPORTED)
    get_target_property(type ${target} TYPE)
    # An interface library (the build's version header) compiles nothing.
    if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  endforeach()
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
