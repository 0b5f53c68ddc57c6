# STUN Binding Responses written and read per second, ours against libre's codec.
find_path(LIBRE_INCLUDE re.h PATH_SUFFIXES re)
find_library(LIBRE_LIBRARY re)
if(LIBRE_INCLUDE AND LIBRE_LIBRARY)
  add_executable(stun_bench ${CMAKE_CURRENT_LIST_DIR}/stun_bench.cpp)
  target_include_directories(stun_bench PRIVATE ${LIBRE_INCLUDE})
  target_link_libraries(stun_bench PRIVATE qor_nat_traversal ${LIBRE_LIBRARY} benchmark::benchmark)
endif()
