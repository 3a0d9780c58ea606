# The GPU driver library's default hardware and context state streams and their builders. Included from
# core/CMakeLists.txt, so paths are relative to that directory.
add_library(zeltor_gnm_sequences STATIC
  ${CMAKE_CURRENT_LIST_DIR}/gnm_init_sequences.cpp
)
target_include_directories(zeltor_gnm_sequences PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zeltor_gnm_sequences PUBLIC zeltor_common)
