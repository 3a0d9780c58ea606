# Test-only GLSL, compiled and validated like the host shaders and embedded as HostShaders::NAME in
# "test_shaders/<name in lower case>.h" under the build directory's include/.
#   video_core_test_shader(HEADERS_VAR NAME SOURCE [DEFINE ...])
include(${CMAKE_SOURCE_DIR}/cmake/spirv_header.cmake)
set(VIDEO_CORE_TEST_SHADER_INCLUDE ${CMAKE_CURRENT_BINARY_DIR}/include)

function(video_core_test_shader headers_var name source)
  string(TOLOWER ${name} file_name)
  set(header ${VIDEO_CORE_TEST_SHADER_INCLUDE}/test_shaders/${file_name}.h)
  zeltor_spirv_header(${name} ${source} ${CMAKE_CURRENT_BINARY_DIR}/spirv/${file_name}.spv ${header} ${ARGN})
  set(${headers_var} ${${headers_var}} ${header} PARENT_SCOPE)
endfunction()
