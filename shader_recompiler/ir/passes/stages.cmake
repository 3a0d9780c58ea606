# The stage passes: tessellation transforms, ring access elimination and clip distances.
add_library(zeltor_shader_stage_passes STATIC
  ir/passes/operand_helper.cpp
  ir/passes/ring_access_elimination.cpp
  ir/passes/hull_shader_transform.cpp
  ir/passes/inject_clip_distance_attributes.cpp
  ir/passes/lower_user_clip_planes.cpp
)
target_link_libraries(zeltor_shader_stage_passes PUBLIC zeltor_shader_ir zeltor_shader_frontend zeltor_shader_passes)
