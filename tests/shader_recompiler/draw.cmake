# Recompiled vertex and pixel shaders from assembled GCN drawn on lavapipe through one harness-built pipeline under
# the validation layer, each image compared with a C++ reference. Test names begin with "gcn_draw.".
include(${CMAKE_SOURCE_DIR}/cmake/gcn_fixtures.cmake)
find_package(SPIRV-Tools REQUIRED)

set(gcn_draw_fixture_dir ${CMAKE_CURRENT_BINARY_DIR}/draw_fixtures)
set(gcn_draw_sources vs_buffer vs_table vs_fetch fetch es_buffer gs_pass gs_copy ps_smooth ps_flat ps_kill
  ps_kill_branch ps_mrt ps_default)
list(TRANSFORM gcn_draw_sources REPLACE "(.+)" "${CMAKE_CURRENT_SOURCE_DIR}/shaders/draw/\\1.s")
zeltor_gcn_fixtures(TARGET gcn_draw_fixtures OUTPUT_DIR ${gcn_draw_fixture_dir} SOURCES ${gcn_draw_sources})

add_executable(gcn_draw_tests
  draw_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/vulkan_test_main.cpp
)
add_dependencies(gcn_draw_tests gcn_draw_fixtures)
target_compile_definitions(gcn_draw_tests PRIVATE GCN_DRAW_FIXTURE_DIR="${gcn_draw_fixture_dir}")
target_include_directories(gcn_draw_tests PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests/spirv_builder
                           ${CMAKE_SOURCE_DIR}/tests/shader_recompiler/frontend)
target_link_libraries(gcn_draw_tests PRIVATE zeltor_shader_recompiler zeltor_shader_spirv zeltor_draw_harness
                      zeltor_vk_device SPIRV-Tools-static GTest::gtest)
gtest_discover_tests(gcn_draw_tests TEST_PREFIX "gcn_draw."
  PROPERTIES ENVIRONMENT "ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user")
