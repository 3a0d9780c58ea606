# The generated tessellation and discard shaders: every module goes through the SPIRV-Tools validator and its
# interface is checked. Test names begin with "shader_spirv_aux.".
find_package(SPIRV-Tools REQUIRED)
add_executable(shader_spirv_aux_tests
  aux_shader_test.cpp
)
target_include_directories(shader_spirv_aux_tests PRIVATE ${CMAKE_SOURCE_DIR}
                           ${CMAKE_SOURCE_DIR}/tests/shader_recompiler/ir
                           ${CMAKE_SOURCE_DIR}/tests/spirv_builder)
target_link_libraries(shader_spirv_aux_tests PRIVATE zeltor_shader_spirv SPIRV-Tools-static GTest::gtest_main)
gtest_discover_tests(shader_spirv_aux_tests TEST_PREFIX "shader_spirv_aux.")

add_executable(shader_spirv_aux_run_tests
  aux_draw_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/vulkan_test_main.cpp
)
target_include_directories(shader_spirv_aux_run_tests PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests/spirv_builder)
target_link_libraries(shader_spirv_aux_run_tests PRIVATE zeltor_shader_spirv zeltor_draw_harness zeltor_vk_device SPIRV-Tools-static GTest::gtest)
gtest_discover_tests(shader_spirv_aux_run_tests TEST_PREFIX "shader_spirv_aux.")
