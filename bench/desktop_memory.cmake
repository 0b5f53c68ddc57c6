# The desktop program's resident memory, idle and in a call, beside
# baresip's in the same run, as ratios, with where it sits; --over-time
# for ten idle minutes and a hundred calls in a row; --wake-ups for the
# wake-ups per second of each one's main thread, idle and signed in, and
# their ratio (needs the GUI build and the privilege).
if(TARGET ostrel)
  find_package(X11 REQUIRED)
  add_executable(desktop_memory_bench ${CMAKE_CURRENT_LIST_DIR}/desktop_memory_bench.cpp)
  target_include_directories(desktop_memory_bench PRIVATE
                             ${CMAKE_SOURCE_DIR}/ims_qt/rcs_app/rcs_app_desktop/tests)
  target_compile_definitions(desktop_memory_bench PRIVATE OSTREL_PROGRAM="$<TARGET_FILE:ostrel>"
                             OSTREL_SCREEN_REFERENCES="")
  target_link_libraries(desktop_memory_bench PRIVATE ostrel_test_support GTest::gtest X11::X11)
  add_dependencies(desktop_memory_bench ostrel)
endif()
