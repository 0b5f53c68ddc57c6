# One large MSRP chunk taken in from 1500-byte reads against a plain copy of the same bytes.
add_executable(msrp_large_chunk ${CMAKE_CURRENT_LIST_DIR}/msrp_large_chunk.cpp)
target_link_libraries(msrp_large_chunk PRIVATE qor_msrp)
