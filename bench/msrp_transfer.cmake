# 1 GiB between two MSRP sessions on loopback against socat moving it over raw TCP.
add_executable(msrp_transfer ${CMAKE_CURRENT_LIST_DIR}/msrp_transfer.cpp)
target_link_libraries(msrp_transfer PRIVATE qor_msrp)
target_include_directories(msrp_transfer PRIVATE ${CMAKE_SOURCE_DIR}/ims_core/ServiceEnabler/MessagingManager/msrp/tests)
