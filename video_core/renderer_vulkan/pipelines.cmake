# The pipeline cache and the graphics and compute pipelines: register state and recompiled shaders to Vulkan
# pipelines. Included by this directory's CMakeLists.txt.
add_library(zeltor_pipelines STATIC
  ${CMAKE_CURRENT_LIST_DIR}/device/liverpool_to_vk_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipelines/vk_async_compiler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipelines/vk_compute_pipeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipelines/vk_driver_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipelines/vk_graphics_pipeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipelines/vk_pipeline_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipelines/vk_pipeline_cache_async.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipelines/vk_pipeline_common.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipelines/vk_pipeline_keys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipelines/vk_pipeline_binary_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipelines/vk_pipeline_binary_create.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipelines/vk_pipeline_serialization.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipelines/vk_pipeline_warmup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipelines/vk_warmup_pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipelines/vk_warmup_start.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipelines/vk_pipeline_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipelines/vk_shader_meta.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipelines/vk_stage_specialization.cpp
)
target_include_directories(zeltor_pipelines PUBLIC ${CMAKE_SOURCE_DIR})
find_package(SPIRV-Tools REQUIRED)
target_link_libraries(zeltor_pipelines PUBLIC zeltor_vulkan zeltor_shader_recompiler zeltor_shader_spirv zeltor_cache_storage xxhash
  zeltor_overlay_loading)
target_link_libraries(zeltor_pipelines PRIVATE SPIRV-Tools-static)

# The host forms of two of the game's compute shaders; they use the buffer cache's stream buffer and the copy engine.
add_library(zeltor_shader_hle STATIC ${CMAKE_CURRENT_LIST_DIR}/rasterizer/vk_shader_hle.cpp)
target_include_directories(zeltor_shader_hle PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zeltor_shader_hle PUBLIC zeltor_pipelines zeltor_texture_cache PRIVATE zeltor_host_shaders
                      zeltor_gpu_profiler)
