# Test-only GLSL, compiled and validated like the host shaders and embedded as HostShaders::NAME in
# "test_shaders/<name in lower case>.h" under the build directory's include/.
#   video_core_test_shader(HEADERS_VAR NAME SOURCE [DEFINE ...])
set(VIDEO_CORE_TEST_SHADER_INCLUDE ${CMAKE_CURRENT_BINARY_DIR}/include)

function(video_core_test_shader headers_var name source)
  string(TOLOWER ${name} file_name)
  set(spv ${CMAKE_CURRENT_BINARY_DIR}/spirv/${file_name}.spv)
  set(header ${VIDEO_CORE_TEST_SHADER_INCLUDE}/test_shaders/${file_name}.h)
  set(defines)
  foreach(define ${ARGN})
    list(APPEND defines -D${define})
  endforeach()
  add_custom_command(
    OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/spirv
    COMMAND ${GLSLANG_VALIDATOR} --quiet -V --target-env vulkan1.3 ${defines} -o ${spv} ${source}
    COMMAND ${SPIRV_VAL} --target-env vulkan1.3 ${spv}
    COMMAND ${CMAKE_COMMAND} -DSPV=${spv} -DHEADER=${header} -DNAME=${name}
            -P ${CMAKE_SOURCE_DIR}/video_core/host_shaders/embed_spirv.cmake
    DEPENDS ${source}
    VERBATIM)
  set(${headers_var} ${${headers_var}} ${header} PARENT_SCOPE)
endfunction()
