# The host compatibility layer as a library of its own, so its tests link nothing else.
add_library(zeltor_compat STATIC
  ${CMAKE_CURRENT_LIST_DIR}/compat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compat_jump.S
)
target_include_directories(zeltor_compat PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zeltor_compat PUBLIC zeltor_platform)
