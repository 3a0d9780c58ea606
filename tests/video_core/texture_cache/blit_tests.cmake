# Multisample blits on lavapipe with the validation layer on, read back per sample by test shaders of their own.
include(${CMAKE_CURRENT_LIST_DIR}/test_shaders.cmake)
set(sample_shaders)
foreach(direction READ WRITE)
  foreach(kind FLOAT UINT)
    foreach(ms "" _MS)
      set(defines)
      if(direction STREQUAL READ)
        list(APPEND defines READ)
      endif()
      if(kind STREQUAL UINT)
        list(APPEND defines UINT_TEXELS)
      endif()
      if(ms)
        list(APPEND defines MS)
      endif()
      video_core_test_shader(sample_shaders SAMPLES_${direction}_${kind}${ms} ${CMAKE_CURRENT_LIST_DIR}/samples.comp
        ${defines})
    endforeach()
  endforeach()
endforeach()

add_executable(video_core_blit_tests
  ${CMAKE_CURRENT_LIST_DIR}/backing_samples_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/blit_helper_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sample_access.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/vulkan_test_main.cpp
  ${sample_shaders}
)
target_include_directories(video_core_blit_tests PRIVATE ${CMAKE_SOURCE_DIR} ${VIDEO_CORE_TEST_SHADER_INCLUDE})
target_link_libraries(video_core_blit_tests PRIVATE zeltor_texture_cache GTest::gtest)
gtest_discover_tests(video_core_blit_tests TEST_PREFIX "video_core."
  PROPERTIES TIMEOUT 300 ENVIRONMENT "ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user")
# The reinterpretation again with the fallback shader that the msdepth lighting test selects.
zeltor_filtered_gtest(NAME video_core.BlitHelper.MsDepthFallback TARGET video_core_blit_tests
  FILTER BlitHelperTest.Reinterpret*)
set_tests_properties(video_core.BlitHelper.MsDepthFallback PROPERTIES TIMEOUT 300
  ENVIRONMENT "ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user;ZELTOR_LIGHTING_TEST=msdepth")
