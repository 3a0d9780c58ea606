# The info collection, shared-memory, lane and float64 passes. Test names begin with "shader_lanes.".
add_executable(shader_lanes_tests
  collect_info_test.cpp
  fp64_test.cpp
  lane_internal_error_test.cpp
  lane_ops_test.cpp
  shared_memory_test.cpp
  wave64_test.cpp
)
target_include_directories(shader_lanes_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/shader_recompiler/ir
                                                       ${CMAKE_SOURCE_DIR}/tests/shader_recompiler/ir/passes)
target_link_libraries(shader_lanes_tests PRIVATE zeltor_shader_lane_passes zeltor_shader_passes GTest::gtest_main)
gtest_discover_tests(shader_lanes_tests TEST_PREFIX "shader_lanes."
  PROPERTIES ENVIRONMENT "ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user")
# The direct-memory switch is read once per process, so its "on" cases run in a process of their own.
zeltor_filtered_gtest(NAME shader_lanes.DirectMemoryOn TARGET shader_lanes_tests FILTER *DirectMemoryOn*)
set_tests_properties(shader_lanes.DirectMemoryOn PROPERTIES ENVIRONMENT "ZELTOR_DIRECT_MEMORY_ACCESS=1")
