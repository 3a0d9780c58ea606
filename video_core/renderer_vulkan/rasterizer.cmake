# The rasterizer: the draw path over the caches and the pipeline cache. Its sources join the caches' library, whose
# device constructor of the rasterizer builds the caches; included by video_core/buffer_cache/buffer_cache.cmake.
target_sources(zeltor_buffer_cache PRIVATE
  ${CMAKE_SOURCE_DIR}/video_core/renderer_vulkan/rasterizer/vk_rasterizer.cpp
  ${CMAKE_SOURCE_DIR}/video_core/renderer_vulkan/rasterizer/vk_rasterizer_binding.cpp
  ${CMAKE_SOURCE_DIR}/video_core/renderer_vulkan/rasterizer/vk_rasterizer_caches.cpp
  ${CMAKE_SOURCE_DIR}/video_core/renderer_vulkan/rasterizer/vk_rasterizer_draw.cpp
  ${CMAKE_SOURCE_DIR}/video_core/renderer_vulkan/rasterizer/vk_rasterizer_pass_marks.cpp
  ${CMAKE_SOURCE_DIR}/video_core/renderer_vulkan/rasterizer/vk_rasterizer_pending.cpp
  ${CMAKE_SOURCE_DIR}/video_core/renderer_vulkan/rasterizer/vk_rasterizer_pipe.cpp
  ${CMAKE_SOURCE_DIR}/video_core/renderer_vulkan/rasterizer/vk_rasterizer_shortcuts.cpp
  ${CMAKE_SOURCE_DIR}/video_core/renderer_vulkan/rasterizer/vk_rasterizer_textures.cpp
  ${CMAKE_SOURCE_DIR}/video_core/renderer_vulkan/rasterizer/vk_rasterizer_targets.cpp
  ${CMAKE_SOURCE_DIR}/video_core/renderer_vulkan/rasterizer/vk_rasterizer_upscaling.cpp
  ${CMAKE_SOURCE_DIR}/video_core/renderer_vulkan/rasterizer/vk_rasterizer_object_motion.cpp
)
target_link_libraries(zeltor_buffer_cache PUBLIC zeltor_shader_hle zeltor_pipelines zeltor_draw_pipe zeltor_draw_prep
  zeltor_gpu_profiler zeltor_frame_capture zeltor_pass_signature zeltor_constant_ring zeltor_rasterizer_diagnostics
  zeltor_checked_walk zeltor_upscaler)
