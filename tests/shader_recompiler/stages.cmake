# Whole-stage recompilation of vertex, pixel, geometry, hull and domain shaders from assembled GCN to SPIR-V, each
# module validated. Test names begin with "gcn_stages.".
include(${CMAKE_SOURCE_DIR}/cmake/gcn_fixtures.cmake)
find_package(SPIRV-Tools REQUIRED)

set(gcn_stages_fixture_dir ${CMAKE_CURRENT_BINARY_DIR}/stages_fixtures)
set(gcn_stages_sources vs_export ps_interp ps_kill gs_emit gs_copy hs_factors hs_tri ds_tri hs_quad ds_quad ls_cp ps_interp4 hs_pass)
list(TRANSFORM gcn_stages_sources REPLACE "(.+)" "${CMAKE_CURRENT_SOURCE_DIR}/shaders/stages/\\1.s")
zeltor_gcn_fixtures(TARGET gcn_stages_fixtures OUTPUT_DIR ${gcn_stages_fixture_dir} SOURCES ${gcn_stages_sources})

add_executable(gcn_stages_tests stages_test.cpp)
add_dependencies(gcn_stages_tests gcn_stages_fixtures)
target_compile_definitions(gcn_stages_tests PRIVATE GCN_STAGES_FIXTURE_DIR="${gcn_stages_fixture_dir}")
target_include_directories(gcn_stages_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/spirv_builder
                           ${CMAKE_SOURCE_DIR}/tests/shader_recompiler/frontend)
target_link_libraries(gcn_stages_tests PRIVATE zeltor_shader_recompiler zeltor_shader_spirv zeltor_vk_device
                      SPIRV-Tools-static GTest::gtest_main)
gtest_discover_tests(gcn_stages_tests TEST_PREFIX "gcn_stages."
  PROPERTIES ENVIRONMENT "ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user")

# A hull and domain pair of each domain drawn through a tessellation pipeline on the validated device.
add_executable(gcn_stages_run_tests stages_draw_test.cpp ${CMAKE_SOURCE_DIR}/tests/support/vulkan_test_main.cpp)
add_dependencies(gcn_stages_run_tests gcn_stages_fixtures)
target_compile_definitions(gcn_stages_run_tests PRIVATE GCN_STAGES_FIXTURE_DIR="${gcn_stages_fixture_dir}")
target_include_directories(gcn_stages_run_tests PRIVATE ${CMAKE_SOURCE_DIR}
                           ${CMAKE_SOURCE_DIR}/tests/shader_recompiler/frontend)
target_link_libraries(gcn_stages_run_tests PRIVATE zeltor_shader_recompiler zeltor_shader_spirv zeltor_draw_harness
                      zeltor_vk_device GTest::gtest)
gtest_discover_tests(gcn_stages_run_tests TEST_PREFIX "gcn_stages."
  PROPERTIES ENVIRONMENT "ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user")
