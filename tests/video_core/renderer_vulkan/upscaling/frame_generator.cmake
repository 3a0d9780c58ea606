# The frame generator on lavapipe with synchronization validation: slots, engines, fallbacks and its passes read
# back through a compute pass of the test's own; FSR 3.1 runs on stand-in effects over the real bridge.
include(${CMAKE_SOURCE_DIR}/cmake/spirv_header.cmake)
set(fg_readback_header ${CMAKE_CURRENT_BINARY_DIR}/include/tests/frame_generator/readback_comp.h)
zeltor_spirv_header(READBACK_COMP ${CMAKE_CURRENT_LIST_DIR}/readback.comp
  ${CMAKE_CURRENT_BINARY_DIR}/spirv/fg_readback.spv ${fg_readback_header})
add_custom_target(fg_readback_shader DEPENDS ${fg_readback_header})
add_executable(video_core_frame_generator_tests ${CMAKE_CURRENT_LIST_DIR}/vk_frame_generator_test.cpp)
add_dependencies(video_core_frame_generator_tests fg_readback_shader dlss_test_plugin_v2)
target_include_directories(video_core_frame_generator_tests PRIVATE ${CMAKE_SOURCE_DIR}
                           ${CMAKE_CURRENT_BINARY_DIR}/include)
target_link_libraries(video_core_frame_generator_tests PRIVATE zeltor_vk_upscaling fsr316_fake_effects
                      vulkan_scheduler_fixture GTest::gtest_main)
target_compile_definitions(video_core_frame_generator_tests PRIVATE
  DLSS_PLUGIN_V2="$<TARGET_FILE:dlss_test_plugin_v2>")
gtest_discover_tests(video_core_frame_generator_tests TEST_PREFIX "video_core."
  PROPERTIES TIMEOUT 240 ENVIRONMENT
    "ZELTOR_PERF_DIAG=1;ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user;VK_LAYER_ENABLES=VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT")

# Heap allocations per steady frame, counted in a program of its own without the validation layer.
add_executable(video_core_frame_generator_allocation_tests
               ${CMAKE_CURRENT_LIST_DIR}/vk_frame_generator_allocation_test.cpp)
target_include_directories(video_core_frame_generator_allocation_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(video_core_frame_generator_allocation_tests PRIVATE zeltor_vk_upscaling fsr316_fake_effects
                      GTest::gtest_main)
gtest_discover_tests(video_core_frame_generator_allocation_tests TEST_PREFIX "video_core."
  PROPERTIES TIMEOUT 240 ENVIRONMENT "ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user")
