# Resource discovery, patching and typed buffer lowering. Test names begin with "shader_resources.".
add_executable(shader_resources_tests
  buffer_format_test.cpp
  discovery_test.cpp
  patching_test.cpp
)
target_include_directories(shader_resources_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/shader_recompiler/ir)
target_link_libraries(shader_resources_tests PRIVATE zeltor_shader_resource_passes GTest::gtest_main)
gtest_discover_tests(shader_resources_tests TEST_PREFIX "shader_resources."
  PROPERTIES ENVIRONMENT "ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user")
