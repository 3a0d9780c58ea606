# The frame capture and the GPU timestamp profiler. Test names begin with "video_core.". Included by this
# directory's CMakeLists.txt.
add_executable(video_core_frame_capture_tests ${CMAKE_CURRENT_LIST_DIR}/vk_frame_capture_test.cpp)
target_include_directories(video_core_frame_capture_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(video_core_frame_capture_tests PRIVATE ZELTOR_PYTHON="${Python3_EXECUTABLE}")
target_link_libraries(video_core_frame_capture_tests PRIVATE zeltor_vk_diagnostics GTest::gtest_main)
gtest_discover_tests(video_core_frame_capture_tests TEST_PREFIX "video_core." PROPERTIES TIMEOUT 60
  ENVIRONMENT "ZELTOR_CAPTURE_TRIGGER=${CMAKE_CURRENT_BINARY_DIR}/frame_capture_trigger")
# The number of windows is read once per process.
foreach(windows 1 40)
  add_test(NAME video_core.FrameCaptureTest.WindowsFollowTheEnvironment.${windows}
    COMMAND video_core_frame_capture_tests --gtest_filter=FrameCaptureTest.WindowsFollowTheEnvironment)
  set_tests_properties(video_core.FrameCaptureTest.WindowsFollowTheEnvironment.${windows} PROPERTIES TIMEOUT 60
    ENVIRONMENT "ZELTOR_CAPTURE_WINDOWS=${windows}")
endforeach()

add_executable(video_core_gpu_profiler_tests ${CMAKE_CURRENT_LIST_DIR}/vk_gpu_profiler_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/vulkan_test_main.cpp)
target_include_directories(video_core_gpu_profiler_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(video_core_gpu_profiler_tests PRIVATE zeltor_vk_diagnostics GTest::gtest)
gtest_discover_tests(video_core_gpu_profiler_tests TEST_PREFIX "video_core." PROPERTIES TIMEOUT 120)
