# The info collection, shared-memory, lane and float64 lowering passes.
add_library(zeltor_shader_lane_passes STATIC
  ${CMAKE_CURRENT_LIST_DIR}/collect_shader_info_pass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/interpolated_integer_pass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/inverse_ballot_elimination_pass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lower_fp64_to_fp32_pass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lower_hardware_intrinsics_pass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lower_wave64_ballot_pass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/read_lane_elimination_pass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shared_memory_barrier_pass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shared_memory_simplify_pass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shared_memory_to_storage_pass.cpp
)
target_link_libraries(zeltor_shader_lane_passes PUBLIC zeltor_shader_ir)
if(TARGET zeltor_shader_recompiler)
  target_link_libraries(zeltor_shader_recompiler PUBLIC zeltor_shader_lane_passes)
endif()
