# The stage passes: tessellation, rings and clip distances. Test names begin with "shader_stages.".
include(${CMAKE_SOURCE_DIR}/cmake/gcn_fixtures.cmake)

set(stage_shader_sources copy_ring copy_single)
set(stage_fixture_dir ${CMAKE_CURRENT_BINARY_DIR}/shaders)
list(TRANSFORM stage_shader_sources REPLACE "(.+)" "${CMAKE_CURRENT_SOURCE_DIR}/shaders/\\1.s")
zeltor_gcn_fixtures(TARGET shader_stages_fixtures OUTPUT_DIR ${stage_fixture_dir} SOURCES ${stage_shader_sources})

add_executable(shader_stages_tests
  clip_distance_test.cpp
  tessellation_test.cpp
  ring_access_elimination_test.cpp
)
add_dependencies(shader_stages_tests shader_stages_fixtures)
target_compile_definitions(shader_stages_tests PRIVATE STAGE_FIXTURE_DIR="${stage_fixture_dir}")
target_include_directories(shader_stages_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/shader_recompiler/ir
                           ${CMAKE_SOURCE_DIR}/tests/shader_recompiler/ir/passes
                           ${CMAKE_SOURCE_DIR}/tests/shader_recompiler/frontend)
# The resource passes read the device's MSAA switch, which the Vulkan core defines.
target_link_libraries(shader_stages_tests PRIVATE zeltor_shader_stage_passes zeltor_shader_resource_passes zeltor_vk_device
                      GTest::gtest_main)
gtest_discover_tests(shader_stages_tests TEST_PREFIX "shader_stages."
  PROPERTIES ENVIRONMENT "ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user")
