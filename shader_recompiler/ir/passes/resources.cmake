# The resource passes: discovery, patching and typed buffer lowering.
add_library(zeltor_shader_resource_passes STATIC
  ${CMAKE_CURRENT_LIST_DIR}/buffer_format_lowering_pass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_patching.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resource_patching_pass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resource_tracking_pass.cpp
)
target_link_libraries(zeltor_shader_resource_passes PUBLIC zeltor_shader_translate zeltor_shader_ir)
