# The command processor in the null-GPU configuration (and with a recording rasterizer). Test names begin with
# "cp." so that `ctest -R cp` selects them.
add_executable(command_processor_tests
  compute_test.cpp
  constant_engine_test.cpp
  graphics_test.cpp
  malformed_stream_test.cpp
  submission_test.cpp
)
target_link_libraries(command_processor_tests PRIVATE zeltor_command_processor zeltor_vk_rasterizer GTest::gtest_main GTest::gmock)
# The process's user tree is built before main; keep it inside the build tree. Waits that never end fail by the
# timeout instead of holding the run.
gtest_discover_tests(command_processor_tests TEST_PREFIX "cp."
  PROPERTIES TIMEOUT 60 ENVIRONMENT "ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user")
