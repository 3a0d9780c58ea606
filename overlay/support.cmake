# What the overlay draws from besides ImGui: PNG pictures (libpng's simplified reader) and the performance
# statistics sampler. Included by the top-level CMakeLists.txt.
find_package(PNG REQUIRED)
add_library(zeltor_png STATIC ${CMAKE_CURRENT_LIST_DIR}/zeltor_png.cpp)
target_include_directories(zeltor_png PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zeltor_png PRIVATE PNG::PNG)

add_library(zeltor_perf_stats STATIC ${CMAKE_CURRENT_LIST_DIR}/zeltor_perf_stats.cpp)
target_include_directories(zeltor_perf_stats PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zeltor_perf_stats PUBLIC zeltor_vk_device zeltor_platform)
