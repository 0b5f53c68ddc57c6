# A file the second core offers, taken in through the desktop's file
# transfer controller and history model on a Qt event loop, against socat
# copying it over loopback TCP in the same run: the rate as a ratio, and
# the event loop's longest gap during the transfer against an idle loop's.
if(TARGET ostrel_rcs_app_controller)
  add_executable(transfer_controllers_bench ${CMAKE_CURRENT_LIST_DIR}/transfer_controllers_bench.cpp)
  target_link_libraries(transfer_controllers_bench PRIVATE ostrel_rcs_app_controller qor_service_api
                        ostrel_test_support GTest::gtest)
  ostrel_uses_second_core(transfer_controllers_bench)
endif()
