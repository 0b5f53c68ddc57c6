# Offers answered per second: our SDP provider beside libre's offer/answer.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBRE REQUIRED IMPORTED_TARGET libre)
add_executable(sdp_negotiation_bench ${CMAKE_CURRENT_LIST_DIR}/sdp_negotiation_bench.cpp)
target_include_directories(sdp_negotiation_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../ims_core/SdpProvider/tests)
target_link_libraries(sdp_negotiation_bench PRIVATE qor_sdp_provider PkgConfig::LIBRE benchmark::benchmark)
