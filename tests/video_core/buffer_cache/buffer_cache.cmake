# The buffer cache: its sizes and settings without a device, then on lavapipe with the validation layer on, over
# the runtime's guest memory with real faults. Readbacks run once per readbacks mode (read once per process).
add_executable(video_core_buffer_cache_unit_tests ${CMAKE_CURRENT_LIST_DIR}/buffer_cache_sizing_test.cpp)
target_link_libraries(video_core_buffer_cache_unit_tests PRIVATE zeltor_buffer_cache zeltor_runtime GTest::gtest_main)
gtest_discover_tests(video_core_buffer_cache_unit_tests TEST_PREFIX "video_core." DISCOVERY_TIMEOUT 30)

include(${CMAKE_CURRENT_LIST_DIR}/../texture_cache/test_shaders.cmake)
set(buffer_cache_shaders)
video_core_test_shader(buffer_cache_shaders BDA_PROBE ${CMAKE_CURRENT_LIST_DIR}/bda_probe.comp)
add_executable(video_core_buffer_cache_tests
  ${CMAKE_CURRENT_LIST_DIR}/buffer_cache_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fault_manager_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/vulkan_test_main.cpp
  ${buffer_cache_shaders}
)
target_include_directories(video_core_buffer_cache_tests PRIVATE ${CMAKE_SOURCE_DIR} ${VIDEO_CORE_TEST_SHADER_INCLUDE})
target_link_libraries(video_core_buffer_cache_tests PRIVATE zeltor_vk_rasterizer zeltor_runtime GTest::gtest)
gtest_discover_tests(video_core_buffer_cache_tests TEST_PREFIX "video_core." DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 180 ENVIRONMENT "ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user")
foreach(mode 0 2)
  zeltor_filtered_gtest(NAME video_core.Readback.Mode${mode} TARGET video_core_buffer_cache_tests FILTER Readback.*)
  set_tests_properties(video_core.Readback.Mode${mode} PROPERTIES TIMEOUT 180
    ENVIRONMENT "ZELTOR_READBACKS=${mode};ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user")
endforeach()
