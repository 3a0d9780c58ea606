# The FSR 4 machine-learning upscaler's own side: the v07 asset set and schedules (pure functions), the Vulkan back
# end that runs the model's passes, and the v07 model effect. Included by the top-level CMakeLists.txt.
add_library(zeltor_fsr4_assets STATIC ${CMAKE_CURRENT_LIST_DIR}/fsr4_v07_assets.cpp)
target_include_directories(zeltor_fsr4_assets PUBLIC ${CMAKE_SOURCE_DIR})
add_library(zeltor_fsr4 STATIC
  ${CMAKE_CURRENT_LIST_DIR}/fsr4_vk_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fsr4_vk_jobs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fsr4_v07_effect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fsr411_upscaler.cpp
)
target_include_directories(zeltor_fsr4 PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zeltor_fsr4 PUBLIC zeltor_fsr4_assets zeltor_vk_device)
zeltor_vulkan_pch(zeltor_fsr4)
