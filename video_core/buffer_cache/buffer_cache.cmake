# The buffer cache: sparse arenas mirroring guest memory, the stream path, readbacks and the fault buffer. It asks
# the texture cache for GPU-written images; the texture cache, below it, asks it for the sources of image uploads
# through the ImageUploadSource that it implements.
add_library(zeltor_buffer_cache STATIC
  ${CMAKE_CURRENT_LIST_DIR}/buffer_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/buffer_cache_obtain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/buffer_cache_readback.cpp
  ${CMAKE_CURRENT_LIST_DIR}/buffer_stats.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fault_manager.cpp
)
target_include_directories(zeltor_buffer_cache PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zeltor_buffer_cache PUBLIC zeltor_texture_cache zeltor_vk_copy_engine zeltor_vk_device
  zeltor_page_manager zeltor_command_processor zeltor_common)
target_link_libraries(zeltor_buffer_cache PRIVATE zeltor_host_shaders)
zeltor_vulkan_pch(zeltor_buffer_cache)
