# User-data flattening: value numbering, walker generation and the walker area. Test names begin with "shader_srt.".
add_executable(shader_srt_tests
  flatten_pass_test.cpp
  srt_gvn_table_test.cpp
  stored_records_test.cpp
  walker_registry_test.cpp
)
target_include_directories(shader_srt_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/shader_recompiler/ir
                           ${CMAKE_SOURCE_DIR}/tests/shader_recompiler/ir/passes)
target_link_libraries(shader_srt_tests PRIVATE zeltor_shader_srt GTest::gtest_main)
gtest_discover_tests(shader_srt_tests TEST_PREFIX "shader_srt."
  PROPERTIES ENVIRONMENT "ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user")
