# The FSR 3.1 portable wrapper. This build has no FidelityFX SDK: the records, the capability query, the
# validators and the context's checks are real, and creating an upscale context reports "not supported".
find_package(Vulkan REQUIRED)
add_library(zeltor_fsr3_portable STATIC ${CMAKE_CURRENT_LIST_DIR}/fsr3_portable_upscale.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fsr3_portable_frame_generation.cpp)
target_include_directories(zeltor_fsr3_portable PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zeltor_fsr3_portable PUBLIC Vulkan::Vulkan)
