# The tile-mode tables and the macro-tile extents derived from them. Test names begin with "video_core.".
add_executable(video_core_tiling_table_tests ${CMAKE_CURRENT_LIST_DIR}/tiling_test.cpp)
target_link_libraries(video_core_tiling_table_tests PRIVATE zeltor_video_core GTest::gtest_main)
gtest_discover_tests(video_core_tiling_table_tests TEST_PREFIX "video_core.")
