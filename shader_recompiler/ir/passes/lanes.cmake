# The info collection, shared-memory, lane and float64 lowering passes.
add_library(zeltor_shader_lane_passes STATIC
  ${CMAKE_CURRENT_LIST_DIR}/collect_shader_info_pass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interpolated_integer_pass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shared_memory_simplify_pass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shared_memory_to_storage_pass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shared_memory_barrier_pass.cpp
)
target_link_libraries(zeltor_shader_lane_passes PUBLIC zeltor_shader_ir)
