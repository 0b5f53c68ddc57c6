# The RegProvider's reading and evaluation of reg event documents of 10, 100
# and 1000 contacts, against a bare expat parse of the same documents.
find_package(EXPAT REQUIRED)
if(TARGET qor_sip_reg_client AND TARGET qor_registration)
  add_executable(reg_reginfo_bench ${CMAKE_CURRENT_LIST_DIR}/reg_reginfo_bench.cpp)
  target_include_directories(reg_reginfo_bench PRIVATE
                             ${CMAKE_SOURCE_DIR}/ims_core/registration)
  target_link_libraries(reg_reginfo_bench PRIVATE qor_registration qor_sip_reg_client
                        ims_env_configstore ostrel_test_support EXPAT::EXPAT
                        benchmark::benchmark)
endif()
