# The frame of a graphics shader: the prologue's per-vertex attributes, the object-motion epilogue and the
# position fix-ups. Every module goes through the validator; the draws run on lavapipe under the validation layer. Test names begin with "shader_spirv_epilogue.".
find_package(SPIRV-Tools REQUIRED)
add_executable(shader_spirv_epilogue_tests epilogue_test.cpp)
target_include_directories(shader_spirv_epilogue_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/shader_recompiler/ir
                           ${CMAKE_SOURCE_DIR}/tests/spirv_builder
                           ${CMAKE_SOURCE_DIR}/tests/shader_recompiler/backend/spirv)
target_link_libraries(shader_spirv_epilogue_tests PRIVATE zeltor_shader_spirv SPIRV-Tools-static GTest::gtest_main)
gtest_discover_tests(shader_spirv_epilogue_tests TEST_PREFIX "shader_spirv_epilogue."
  PROPERTIES ENVIRONMENT "ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user")

add_executable(shader_spirv_epilogue_run_tests
  epilogue_draw_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/vulkan_test_main.cpp
)
target_include_directories(shader_spirv_epilogue_run_tests PRIVATE ${CMAKE_SOURCE_DIR}
                           ${CMAKE_SOURCE_DIR}/tests/shader_recompiler/ir
                           ${CMAKE_SOURCE_DIR}/tests/shader_recompiler/backend/spirv)
target_link_libraries(shader_spirv_epilogue_run_tests PRIVATE zeltor_shader_spirv zeltor_draw_harness zeltor_vk_device
                      GTest::gtest)
gtest_discover_tests(shader_spirv_epilogue_run_tests TEST_PREFIX "shader_spirv_epilogue."
  PROPERTIES ENVIRONMENT "ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user")
