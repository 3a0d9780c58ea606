# Fetch-shader and copy-shader parsing over shaders assembled by the LLVM assembler. Test names begin with "gcn.".
include(${CMAKE_SOURCE_DIR}/cmake/gcn_fixtures.cmake)

set(fetch_shader_sources
  fetch_basic fetch_full fetch_no_return fetch_bad_add fetch_unloaded fetch_past_sgprs
  copy_positions copy_params copy_offsets copy_load_v64 copy_lshl_register copy_unknown_soffset
  copy_reserved_target)
set(fetch_fixture_dir ${CMAKE_CURRENT_BINARY_DIR}/shaders)
list(TRANSFORM fetch_shader_sources REPLACE "(.+)" "${CMAKE_CURRENT_SOURCE_DIR}/shaders/\\1.s")
zeltor_gcn_fixtures(TARGET gcn_fetch_fixtures OUTPUT_DIR ${fetch_fixture_dir} SOURCES ${fetch_shader_sources})

add_executable(gcn_fetch_tests
  copy_shader_test.cpp
  fetch_shader_test.cpp
)
add_dependencies(gcn_fetch_tests gcn_fetch_fixtures)
target_compile_definitions(gcn_fetch_tests PRIVATE FETCH_FIXTURE_DIR="${fetch_fixture_dir}")
target_include_directories(gcn_fetch_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/shader_recompiler/frontend)
target_link_libraries(gcn_fetch_tests PRIVATE zeltor_shader_frontend GTest::gtest_main)
# The dump switch and the user directory are read once per process, so they are set for the whole binary.
set(fetch_user_dir ${CMAKE_CURRENT_BINARY_DIR}/user)
gtest_discover_tests(gcn_fetch_tests TEST_PREFIX "gcn."
  PROPERTIES ENVIRONMENT "ZELTOR_DUMP_SHADERS=1;ZELTOR_GPU_USER_DIR=${fetch_user_dir}")

# The parse cache's compare over unreadable code recovers through the runtime's fault handler.
add_executable(gcn_fetch_fault_tests fetch_shader_fault_test.cpp)
add_dependencies(gcn_fetch_fault_tests gcn_fetch_fixtures)
target_compile_definitions(gcn_fetch_fault_tests PRIVATE FETCH_FIXTURE_DIR="${fetch_fixture_dir}")
target_include_directories(gcn_fetch_fault_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/shader_recompiler/frontend)
target_link_libraries(gcn_fetch_fault_tests PRIVATE zeltor_shader_frontend zeltor_runtime GTest::gtest_main)
gtest_discover_tests(gcn_fetch_fault_tests TEST_PREFIX "gcn." DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 60)
