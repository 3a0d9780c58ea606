# The command scheduler, its timeline and pools, the stream buffer and the staging pool, on lavapipe with the
# validation layer on. Test names begin with "vulkan_scheduler.".
function(vulkan_scheduler_test name)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(${name} PRIVATE vulkan_scheduler_fixture GTest::gtest_main)
  gtest_discover_tests(${name} TEST_PREFIX "vulkan_scheduler."
    PROPERTIES TIMEOUT 120 ENVIRONMENT
      "ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user;VK_LAYER_ENABLES=VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT")
endfunction()

vulkan_scheduler_test(vulkan_scheduler_tests scheduler_test.cpp pools_test.cpp failures_test.cpp stream_buffer_test.cpp
  staging_pool_test.cpp rendering_test.cpp recording_test.cpp diagnostics_test.cpp)
# Its own program: it replaces the global allocation functions to count them.
vulkan_scheduler_test(vulkan_scheduler_allocation_tests allocation_test.cpp)
