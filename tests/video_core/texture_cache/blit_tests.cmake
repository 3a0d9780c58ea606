# Multisample blits on lavapipe with the validation layer on, read back per sample by test shaders of their own.
set(test_shader_dir ${CMAKE_CURRENT_BINARY_DIR}/include/test_shaders)
set(test_shader_headers)
foreach(direction READ WRITE)
  foreach(kind FLOAT UINT)
    foreach(ms "" _MS)
      set(name SAMPLES_${direction}_${kind}${ms})
      string(TOLOWER ${name} file_name)
      set(defines)
      if(direction STREQUAL READ)
        list(APPEND defines -DREAD)
      endif()
      if(kind STREQUAL UINT)
        list(APPEND defines -DUINT_TEXELS)
      endif()
      if(ms)
        list(APPEND defines -DMS)
      endif()
      set(spv ${CMAKE_CURRENT_BINARY_DIR}/spirv/${file_name}.spv)
      add_custom_command(
        OUTPUT ${test_shader_dir}/${file_name}.h
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/spirv
        COMMAND ${GLSLANG_VALIDATOR} --quiet -V --target-env vulkan1.3 ${defines} -o ${spv}
                ${CMAKE_CURRENT_LIST_DIR}/samples.comp
        COMMAND ${SPIRV_VAL} --target-env vulkan1.3 ${spv}
        COMMAND ${CMAKE_COMMAND} -DSPV=${spv} -DHEADER=${test_shader_dir}/${file_name}.h -DNAME=${name}
                -P ${CMAKE_SOURCE_DIR}/video_core/host_shaders/embed_spirv.cmake
        DEPENDS ${CMAKE_CURRENT_LIST_DIR}/samples.comp
        VERBATIM)
      list(APPEND test_shader_headers ${test_shader_dir}/${file_name}.h)
    endforeach()
  endforeach()
endforeach()

add_executable(video_core_blit_tests
  ${CMAKE_CURRENT_LIST_DIR}/blit_helper_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sample_access.cpp
  ${CMAKE_SOURCE_DIR}/tests/vulkan/vulkan_test_main.cpp
  ${test_shader_headers}
)
target_include_directories(video_core_blit_tests PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/include)
target_link_libraries(video_core_blit_tests PRIVATE zeltor_texture_cache GTest::gtest)
gtest_discover_tests(video_core_blit_tests TEST_PREFIX "video_core."
  PROPERTIES TIMEOUT 300 ENVIRONMENT "ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user")
# The reinterpretation again with the fallback shader that the msdepth lighting test selects.
add_test(NAME video_core.BlitHelper.MsDepthFallback
  COMMAND video_core_blit_tests --gtest_filter=BlitHelperTest.Reinterpret*)
set_tests_properties(video_core.BlitHelper.MsDepthFallback PROPERTIES TIMEOUT 300
  ENVIRONMENT "ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user;ZELTOR_LIGHTING_TEST=msdepth")
