# GCN compute shaders assembled at build time, run by zeltor-gcn-run on lavapipe under the validation layer and
# compared per lane with a C++ reference. Test names begin with "gcn_run.".
include(${CMAKE_SOURCE_DIR}/cmake/gcn_fixtures.cmake)

set(gcn_run_fixture_dir ${CMAKE_CURRENT_BINARY_DIR}/run_fixtures)
set(gcn_run_sources)
foreach(name vector_alu scalar_alu compare_branch conversions lds lds_atomic table_walk buffer_atomic refused
    float_loop lds_halves lane_select)
  list(APPEND gcn_run_sources ${CMAKE_CURRENT_SOURCE_DIR}/shaders/run/${name}.s)
endforeach()
zeltor_gcn_fixtures(TARGET gcn_run_fixtures OUTPUT_DIR ${gcn_run_fixture_dir} SOURCES ${gcn_run_sources})

add_executable(gcn_run_tests
  execution_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/vulkan_test_main.cpp
)
add_dependencies(gcn_run_tests gcn_run_fixtures zeltor-gcn-run)
target_include_directories(gcn_run_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(gcn_run_tests PRIVATE
  GCN_RUN_FIXTURE_DIR="${gcn_run_fixture_dir}"
  GCN_RUN_TOOL="$<TARGET_FILE:zeltor-gcn-run>")
target_link_libraries(gcn_run_tests PRIVATE zeltor_vk_device GTest::gtest)
gtest_discover_tests(gcn_run_tests TEST_PREFIX "gcn_run."
  PROPERTIES ENVIRONMENT "ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user")
# Tables served through the buffer cache in its strictest readbacks mode (read once per tool process).
add_test(NAME gcn_run.BufferCache.ReadbacksMode2 COMMAND gcn_run_tests
  --gtest_filter=GcnRun.VectorArithmetic*:GcnRun.BufferAtomics*:GcnRun.DescriptorsThroughATablePointer)
set_tests_properties(gcn_run.BufferCache.ReadbacksMode2 PROPERTIES
  ENVIRONMENT "ZELTOR_READBACKS=2;ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user")

# The same shaders recompiled in this process with each optimisation switched off, compared with all on.
add_executable(gcn_run_switch_tests
  pass_switches_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/vulkan_test_main.cpp
)
add_dependencies(gcn_run_switch_tests gcn_run_fixtures)
target_compile_definitions(gcn_run_switch_tests PRIVATE GCN_RUN_FIXTURE_DIR="${gcn_run_fixture_dir}")
target_link_libraries(gcn_run_switch_tests PRIVATE zeltor_gcn_run_core GTest::gtest)
gtest_discover_tests(gcn_run_switch_tests TEST_PREFIX "gcn_run."
  PROPERTIES ENVIRONMENT "ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user")
