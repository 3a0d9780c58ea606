# The rasterizer's optional companions: the draw pipe and the texture-binding helper (host threads only), and the
# constant ring. Included by this directory's CMakeLists.txt.
add_library(zeltor_draw_pipe STATIC
  ${CMAKE_CURRENT_LIST_DIR}/rasterizer/vk_draw_pipe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rasterizer/vk_texture_binding_helper.cpp
)
target_include_directories(zeltor_draw_pipe PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zeltor_draw_pipe PUBLIC zeltor_video_core zeltor_shader_ir zeltor_common)

add_library(zeltor_constant_ring STATIC ${CMAKE_CURRENT_LIST_DIR}/rasterizer/vk_constant_ring.cpp)
target_link_libraries(zeltor_constant_ring PUBLIC zeltor_draw_pipe zeltor_vulkan)

# The rasterizer's diagnostics: plain functions over register files and values, no device. The pass signature
# (the profiler's pass labels, the capture's pass text) is a library of its own, which the rasterizer links.
add_library(zeltor_pass_signature STATIC ${CMAKE_CURRENT_LIST_DIR}/diagnostics/vk_pass_signature.cpp)
target_link_libraries(zeltor_pass_signature PUBLIC zeltor_vulkan fmt::fmt PRIVATE xxhash)
add_library(zeltor_rasterizer_diagnostics STATIC ${CMAKE_CURRENT_LIST_DIR}/diagnostics/vk_rasterizer_diagnostics.cpp)
target_link_libraries(zeltor_rasterizer_diagnostics PUBLIC zeltor_video_core zeltor_shader_ir zeltor_vulkan
  zeltor_pass_signature xxhash)

# Draw preparation: the scanner and worker threads that prepare draws with the pipeline cache.
add_library(zeltor_draw_prep STATIC ${CMAKE_CURRENT_LIST_DIR}/rasterizer/vk_draw_prep.cpp)
target_link_libraries(zeltor_draw_prep PUBLIC zeltor_pipelines)

# The checked form of a resource-table walk, behind the runtime's fault recovery.
add_library(zeltor_checked_walk STATIC ${CMAKE_CURRENT_LIST_DIR}/diagnostics/vk_checked_walk.cpp)
target_include_directories(zeltor_checked_walk PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zeltor_checked_walk PUBLIC zeltor_runtime)
