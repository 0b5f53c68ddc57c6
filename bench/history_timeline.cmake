# The whole-history query over 100,000 rows beside the sqlite3 shell
# running the same statement on the same file, and the timeline rebuild at
# 1,000, 10,000 and 100,000 rows on an Xvfb of the benchmark's own (needs
# the GUI build).
if(TARGET ostrel_living_history)
  find_package(Qt5 5.15 REQUIRED COMPONENTS Test)
  add_executable(history_timeline_bench ${CMAKE_CURRENT_LIST_DIR}/history_timeline_bench.cpp)
  target_include_directories(history_timeline_bench PRIVATE
                             ${CMAKE_SOURCE_DIR}/ims_qt/rcs_app/rcs_app_desktop/tests)
  find_package(X11 REQUIRED)
  target_link_libraries(history_timeline_bench PRIVATE ostrel_living_history ostrel_test_support Qt5::Test
                        X11::X11)
endif()
