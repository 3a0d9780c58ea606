# The driver library's shader-stage packet builders and its embedded shaders (included from core/CMakeLists.txt).
add_library(zeltor_gnm_shader_builders STATIC
  ${CMAKE_CURRENT_LIST_DIR}/gnm_embedded_shaders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gnm_shader_builders.cpp
)
target_include_directories(zeltor_gnm_shader_builders PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zeltor_gnm_shader_builders PUBLIC zeltor_video_core zeltor_common)
