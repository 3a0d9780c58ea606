# Guest page watching and the fault routing of watched pages, and the memory tracker built on them. It calls guest
# memory's face (zeltor_core), the fault dispatch (zeltor_common) and the rasterizer through its interface, whose
# header needs the Vulkan device core's configuration.
set(zeltor_page_manager_sources
  ${CMAKE_CURRENT_LIST_DIR}/guest_fault.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_manager.cpp
)
add_library(zeltor_page_manager STATIC ${zeltor_page_manager_sources})
target_include_directories(zeltor_page_manager PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zeltor_page_manager PUBLIC zeltor_core zeltor_vk_device zeltor_common zeltor_platform)

# The same with the lock-order checker compiled in, for its tests in builds that leave it out.
add_library(zeltor_page_manager_ranked STATIC EXCLUDE_FROM_ALL ${zeltor_page_manager_sources})
target_compile_definitions(zeltor_page_manager_ranked PUBLIC ZELTOR_LOCK_RANKS=1)
target_include_directories(zeltor_page_manager_ranked PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zeltor_page_manager_ranked PUBLIC zeltor_core zeltor_vk_device zeltor_common zeltor_platform)
