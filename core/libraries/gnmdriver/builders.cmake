# The GPU driver library's draw, dispatch, wait, marker and VGT packet builders, kept apart from the library's
# registration so that they build and test on their own.
add_library(zeltor_gnm_builders STATIC
  ${CMAKE_CURRENT_LIST_DIR}/gnm_builders.cpp
)
target_include_directories(zeltor_gnm_builders PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zeltor_gnm_builders PUBLIC zeltor_video_core zeltor_common)
