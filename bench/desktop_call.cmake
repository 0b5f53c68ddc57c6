# The desktop program's dial pad to a connected call, beside baresip
# dialling the same sipp UAS through the same kamailio, as a ratio; on an
# Xvfb and in a network namespace of the benchmark's own (needs the GUI
# build and the privilege).
if(TARGET ostrel)
  add_executable(desktop_call_bench ${CMAKE_CURRENT_LIST_DIR}/desktop_call_bench.cpp)
  target_include_directories(desktop_call_bench PRIVATE
                             ${CMAKE_SOURCE_DIR}/ims_qt/rcs_app/rcs_app_desktop/tests)
  target_compile_definitions(desktop_call_bench PRIVATE OSTREL_PROGRAM="$<TARGET_FILE:ostrel>"
                             OSTREL_SCREEN_REFERENCES="")
  find_package(X11 REQUIRED)
  target_link_libraries(desktop_call_bench PRIVATE ostrel_test_support GTest::gtest X11::X11)
  add_dependencies(desktop_call_bench ostrel)
endif()
