# The GPU diagnostics: the frame capture and the GPU timestamp profiler. Included by this directory's
# CMakeLists.txt.
find_package(fmt REQUIRED)
add_library(zeltor_frame_capture STATIC ${CMAKE_CURRENT_LIST_DIR}/diagnostics/vk_frame_capture.cpp)
target_link_libraries(zeltor_frame_capture PUBLIC zeltor_vulkan fmt::fmt)

add_library(zeltor_gpu_profiler STATIC ${CMAKE_CURRENT_LIST_DIR}/diagnostics/vk_gpu_profiler.cpp)
target_link_libraries(zeltor_gpu_profiler PUBLIC zeltor_vulkan)
