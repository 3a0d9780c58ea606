# The GPU driver library's queries, workload calls and stub entry points, kept apart from the library's
# registration so that they build and test on their own. Included from core/CMakeLists.txt.
add_library(zeltor_gnm_queries STATIC
  ${CMAKE_CURRENT_LIST_DIR}/gnm_queries.cpp
)
target_include_directories(zeltor_gnm_queries PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zeltor_gnm_queries PUBLIC zeltor_common)
