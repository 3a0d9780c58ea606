# The image, shared-memory, atomic, barrier and lane emitters: every module goes through the SPIRV-Tools
# validator; shared memory, atomics, barriers and lane operations also run on lavapipe under the validation layer.
# Test names begin with "shader_spirv_memory.".
find_package(SPIRV-Tools REQUIRED)
add_executable(shader_spirv_memory_tests
  memory_emit_test.cpp
)
target_include_directories(shader_spirv_memory_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/shader_recompiler/ir
                           ${CMAKE_SOURCE_DIR}/tests/shader_recompiler/backend/spirv
                           ${CMAKE_SOURCE_DIR}/tests/spirv_builder)
target_link_libraries(shader_spirv_memory_tests PRIVATE zeltor_shader_spirv SPIRV-Tools-static GTest::gtest_main)
gtest_discover_tests(shader_spirv_memory_tests TEST_PREFIX "shader_spirv_memory."
  PROPERTIES ENVIRONMENT "ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user")

add_executable(shader_spirv_memory_run_tests
  memory_execution_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/spirv_builder/compute_runner.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/vulkan_test_main.cpp
)
target_include_directories(shader_spirv_memory_run_tests PRIVATE ${CMAKE_SOURCE_DIR}
                           ${CMAKE_SOURCE_DIR}/tests/shader_recompiler/ir
                           ${CMAKE_SOURCE_DIR}/tests/shader_recompiler/backend/spirv
                           ${CMAKE_SOURCE_DIR}/tests/spirv_builder)
target_link_libraries(shader_spirv_memory_run_tests PRIVATE zeltor_shader_spirv zeltor_vk_device SPIRV-Tools-static
                      GTest::gtest)
gtest_discover_tests(shader_spirv_memory_run_tests TEST_PREFIX "shader_spirv_memory."
  PROPERTIES ENVIRONMENT "ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user")
