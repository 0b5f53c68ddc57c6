# The desktop program against peers in the same run, as ratios, each on an
# Xvfb and in a network namespace of its own (needs the GUI build and the
# privilege): desktop_call_bench, a click on the dial pad's call button to
# a connected call beside baresip dialling the same sipp UAS through the
# same kamailio;
# desktop_account_bench, a new user's wizard OK to Online (restart and
# sign-in with no proxy) beside baresip's start to registered, and a click
# on the call button to the callee's phone ringing beside baresip's dial;
# desktop_chat_bench, page-mode lines (a sipp MESSAGE to its line in the
# conversation page's document, Return on the page to the MESSAGE at a
# sipp UAS) beside sipp's own MESSAGE-to-200 through the same kamailio;
# desktop_transfer_bench, a file from one program to another beside socat
# over loopback, with each program's longest event-loop pause in it.
if(TARGET ostrel)
  find_package(X11 REQUIRED)
  foreach(bench desktop_call_bench desktop_account_bench desktop_chat_bench)
    add_executable(${bench} ${CMAKE_CURRENT_LIST_DIR}/${bench}.cpp)
    target_include_directories(${bench} PRIVATE
                               ${CMAKE_SOURCE_DIR}/ims_qt/rcs_app/rcs_app_desktop/tests)
    target_compile_definitions(${bench} PRIVATE OSTREL_PROGRAM="$<TARGET_FILE:ostrel>"
                               OSTREL_SCREEN_REFERENCES="")
    target_link_libraries(${bench} PRIVATE ostrel_test_support GTest::gtest X11::X11)
    add_dependencies(${bench} ostrel)
  endforeach()
  # bob's phone: answers with the proxy's Record-Route, so that a BYE's
  # 200 finds its way back.
  target_compile_definitions(desktop_call_bench PRIVATE
    DESKTOP_CALL_UAS="${CMAKE_CURRENT_LIST_DIR}/sipp/uas_answers_calls.xml")
  add_executable(desktop_transfer_bench ${CMAKE_CURRENT_LIST_DIR}/desktop_transfer_bench.cpp)
  target_include_directories(desktop_transfer_bench PRIVATE
                             ${CMAKE_SOURCE_DIR}/ims_qt/rcs_app/rcs_app_desktop/tests)
  target_compile_definitions(desktop_transfer_bench PRIVATE OSTREL_PROGRAM="$<TARGET_FILE:ostrel>"
                             OSTREL_SCREEN_REFERENCES=""
                             OSTREL_DATA_DB_SCHEMA="${CMAKE_SOURCE_DIR}/ims_qt/rcs_app_controller/tests/data_db_schema.txt")
  target_link_libraries(desktop_transfer_bench PRIVATE ostrel_test_support GTest::gtest X11::X11)
  add_dependencies(desktop_transfer_bench ostrel)
  ostrel_uses_second_core(desktop_transfer_bench)
endif()
