# The blob store of the pipeline cache. Test names begin with "video_core.".
add_executable(video_core_cache_storage_tests ${CMAKE_CURRENT_LIST_DIR}/cache_storage_test.cpp)
target_link_libraries(video_core_cache_storage_tests PRIVATE zeltor_cache_storage GTest::gtest_main)
gtest_discover_tests(video_core_cache_storage_tests TEST_PREFIX "video_core.")
target_compile_definitions(video_core_cache_storage_tests PRIVATE
  ZELTOR_RECORD_SEEDS="${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/pipeline_record")
