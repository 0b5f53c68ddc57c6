# The desktop program's cold start to its main window mapped, beside a
# minimal QtWebKit window that opens the same SQLite file, on an Xvfb of
# the benchmark's own (needs the GUI build).
if(TARGET ostrel)
  find_package(Qt5 5.15 REQUIRED COMPONENTS WebKitWidgets Sql)
  add_executable(desktop_start_floor ${CMAKE_CURRENT_LIST_DIR}/desktop_start_floor.cpp)
  target_link_libraries(desktop_start_floor PRIVATE Qt5::WebKitWidgets Qt5::Sql)
  add_executable(desktop_start_bench ${CMAKE_CURRENT_LIST_DIR}/desktop_start_bench.cpp)
  target_include_directories(desktop_start_bench PRIVATE
                             ${CMAKE_SOURCE_DIR}/ims_qt/rcs_app/rcs_app_desktop/tests)
  target_compile_definitions(desktop_start_bench PRIVATE
    OSTREL_PROGRAM="$<TARGET_FILE:ostrel>"
    FLOOR_PROGRAM="$<TARGET_FILE:desktop_start_floor>"
    DATA_DB_SCHEMA="${CMAKE_SOURCE_DIR}/ims_qt/rcs_app_controller/tests/data_db_schema.txt")
  find_package(X11 REQUIRED)
  target_link_libraries(desktop_start_bench PRIVATE ostrel_test_support X11::X11)
  add_dependencies(desktop_start_bench ostrel desktop_start_floor)
endif()
