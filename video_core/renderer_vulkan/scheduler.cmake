# The command scheduler and what it recycles by tick: the master timeline semaphore, the command pool and the
# descriptor heap, the stream buffer and the staging buffer pool. Included by this directory's CMakeLists.txt.
target_sources(zeltor_vulkan PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/device/vk_master_semaphore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device/vk_resource_pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device/vk_scheduler.cpp
)
target_sources(zeltor_vulkan PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/device/vk_staging_buffer_pool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device/stream_buffer.cpp
)
