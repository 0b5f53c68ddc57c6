# Time to a NAT verdict, our discovery beside coturn's turnutils_natdiscovery
# on the same NAT the run builds in network namespaces.
add_executable(nat_discovery_bench ${CMAKE_CURRENT_LIST_DIR}/nat_discovery_bench.cpp)
target_include_directories(nat_discovery_bench
                           PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../ims_core/NatTraversal/tests)
target_link_libraries(nat_discovery_bench PRIVATE qor_nat_traversal ostrel_test_support)
