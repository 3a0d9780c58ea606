# Draw preparation's walk, deltas, arena and threads with a preparer of its own; no device, so scripts/tsan-common
# also runs them under ThreadSanitizer.
add_executable(video_core_draw_prep_tests draw_prep_test.cpp)
target_link_libraries(video_core_draw_prep_tests PRIVATE zeltor_vk_rasterizer GTest::gtest_main)
gtest_discover_tests(video_core_draw_prep_tests TEST_PREFIX "video_core." PROPERTIES TIMEOUT 120)
