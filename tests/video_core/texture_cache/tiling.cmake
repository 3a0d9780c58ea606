# The tiling engine. The processor-side model of the address function is its own library, used by the tests and
# the benchmark. Test names begin with "video_core.".
add_library(tiling_reference STATIC
  ${CMAKE_CURRENT_LIST_DIR}/tiling_reference.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tiling_shapes.cpp
)
target_include_directories(tiling_reference PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tiling_reference PUBLIC zeltor_video_core)
