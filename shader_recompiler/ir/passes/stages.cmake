# The stage passes: tessellation transforms, ring access elimination and clip distances.
add_library(zeltor_shader_stage_passes STATIC
  ${CMAKE_CURRENT_LIST_DIR}/hull_shader_transform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/inject_clip_distance_attributes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lower_user_clip_planes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/record_attribute_stores.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ring_access_elimination.cpp
)
target_link_libraries(zeltor_shader_stage_passes PUBLIC zeltor_shader_ir zeltor_shader_frontend zeltor_shader_passes
                      zeltor_shader_resource_passes)
