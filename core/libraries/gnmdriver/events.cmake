# The GPU driver library's event registration: GPU interrupts posted to the game's event queues. Kept apart from the
# library's registration so that it builds and tests on its own. Included from core/CMakeLists.txt.
add_library(zeltor_gnm_events STATIC
  ${CMAKE_CURRENT_LIST_DIR}/gnm_events.cpp
)
target_include_directories(zeltor_gnm_events PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zeltor_gnm_events PUBLIC zeltor_core zeltor_common)
