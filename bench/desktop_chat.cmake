# Page-mode lines through the desktop program: a sipp MESSAGE to its line
# in the conversation page's document, and Return on the page to the
# MESSAGE at a sipp UAS, beside sipp's own MESSAGE-to-200 time through the
# same kamailio, as ratios; on an Xvfb and in a network namespace of the
# benchmark's own (needs the GUI build and the privilege).
if(TARGET ostrel)
  add_executable(desktop_chat_bench ${CMAKE_CURRENT_LIST_DIR}/desktop_chat_bench.cpp)
  target_include_directories(desktop_chat_bench PRIVATE
                             ${CMAKE_SOURCE_DIR}/ims_qt/rcs_app/rcs_app_desktop/tests)
  target_compile_definitions(desktop_chat_bench PRIVATE OSTREL_PROGRAM="$<TARGET_FILE:ostrel>"
                             OSTREL_SCREEN_REFERENCES="")
  find_package(X11 REQUIRED)
  target_link_libraries(desktop_chat_bench PRIVATE ostrel_test_support GTest::gtest X11::X11)
  add_dependencies(desktop_chat_bench ostrel)
endif()
