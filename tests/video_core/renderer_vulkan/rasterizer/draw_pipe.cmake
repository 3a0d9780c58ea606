# The draw pipe, the texture-binding helper and the constant ring's positions: host threads only, so
# scripts/tsan-common also runs them under ThreadSanitizer. The allocation count replaces the global allocator and
# runs in a program of its own; scripts/tsan-common runs it too, and the checked walk and the constant ring.
set(draw_pipe_test_sources draw_pipe_test.cpp bind_helper_test.cpp)
add_executable(video_core_draw_pipe_tests ${draw_pipe_test_sources})
target_link_libraries(video_core_draw_pipe_tests PRIVATE zeltor_vk_rasterizer GTest::gtest_main)
gtest_discover_tests(video_core_draw_pipe_tests TEST_PREFIX "video_core." PROPERTIES TIMEOUT 120)

add_executable(video_core_draw_pipe_alloc_tests draw_pipe_alloc_test.cpp)
target_link_libraries(video_core_draw_pipe_alloc_tests PRIVATE zeltor_vk_rasterizer GTest::gtest_main)
gtest_discover_tests(video_core_draw_pipe_alloc_tests TEST_PREFIX "video_core." PROPERTIES TIMEOUT 120)


# The constant ring on lavapipe with the validation layer on.
add_executable(video_core_constant_ring_tests constant_ring_test.cpp)
target_link_libraries(video_core_constant_ring_tests PRIVATE zeltor_vk_rasterizer vulkan_scheduler_fixture GTest::gtest_main)
gtest_discover_tests(video_core_constant_ring_tests TEST_PREFIX "video_core." PROPERTIES TIMEOUT 120 ENVIRONMENT
  "ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user;VK_LAYER_ENABLES=VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT")
