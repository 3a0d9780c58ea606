# The pipeline cache's per-game blob store. Included by this directory's CMakeLists.txt.
add_library(zeltor_cache_storage STATIC ${CMAKE_CURRENT_LIST_DIR}/cache_storage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cache_blob_frame.cpp)
target_include_directories(zeltor_cache_storage PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(zeltor_cache_storage PUBLIC zeltor_common xxhash)
