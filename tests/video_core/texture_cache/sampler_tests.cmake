# Samplers: the descriptor translations, and samplers made and used on lavapipe with the validation layer on.
add_executable(video_core_sampler_tests
  ${CMAKE_CURRENT_LIST_DIR}/../renderer_vulkan/liverpool_to_vk_sampler_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/vulkan/vulkan_test_main.cpp
)
target_include_directories(video_core_sampler_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(video_core_sampler_tests PRIVATE zeltor_vulkan GTest::gtest)
gtest_discover_tests(video_core_sampler_tests TEST_PREFIX "video_core."
  PROPERTIES TIMEOUT 120 ENVIRONMENT "ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user")
