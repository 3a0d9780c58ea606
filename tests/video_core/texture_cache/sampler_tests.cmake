# Samplers: the descriptor translations and create infos, and samplers used on lavapipe with the validation layer
# on, over the runtime's guest memory.
include(${CMAKE_CURRENT_LIST_DIR}/test_shaders.cmake)
set(border_shaders)
video_core_test_shader(border_shaders BORDER_SAMPLE ${CMAKE_CURRENT_LIST_DIR}/border_sample.comp)
add_executable(video_core_sampler_tests
  ${CMAKE_CURRENT_LIST_DIR}/../renderer_vulkan/device/liverpool_to_vk_sampler_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sampler_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/vulkan_test_main.cpp
  ${border_shaders}
)
target_include_directories(video_core_sampler_tests PRIVATE ${CMAKE_SOURCE_DIR} ${VIDEO_CORE_TEST_SHADER_INCLUDE})
target_link_libraries(video_core_sampler_tests PRIVATE zeltor_texture_cache zeltor_runtime GTest::gtest)
gtest_discover_tests(video_core_sampler_tests TEST_PREFIX "video_core."
  PROPERTIES TIMEOUT 120 ENVIRONMENT "ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user")
