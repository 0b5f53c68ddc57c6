# Configuration reads by identifier, the hot path of every core component:
# the core's read and the service API's read, for the profile "default" and
# for one public identity.
add_executable(config_reads_bench ${CMAKE_CURRENT_LIST_DIR}/config_reads_bench.cpp)
target_link_libraries(config_reads_bench PRIVATE qor_configuration ostrel_test_support benchmark::benchmark)
target_include_directories(config_reads_bench PRIVATE
                           ${PROJECT_SOURCE_DIR}/ims_core/ConfigurationProvider/tests)
