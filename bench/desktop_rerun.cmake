# ./run.sh a second time with nothing changed, to the main window, beside
# the program it starts started directly (needs the GUI build; the bench
# runs the source tree's run.sh, which builds in its build/ folder).
if(TARGET ostrel)
  add_executable(desktop_rerun_bench ${CMAKE_CURRENT_LIST_DIR}/desktop_rerun_bench.cpp)
  target_compile_definitions(desktop_rerun_bench PRIVATE
    RUN_SH="${CMAKE_SOURCE_DIR}/run.sh"
    BUILT_PROGRAM="${CMAKE_SOURCE_DIR}/build/ims_qt/rcs_app/rcs_app_desktop/ostrel"
    DATA_DB_SCHEMA="${CMAKE_SOURCE_DIR}/ims_qt/rcs_app_controller/tests/data_db_schema.txt")
  find_package(X11 REQUIRED)
  target_link_libraries(desktop_rerun_bench PRIVATE ostrel_test_support X11::X11)
endif()
