# The driver library's shader-stage packet builders and embedded shaders. Test names begin with "gnm.".
# builder_cases.inc is written by tools/extract_gnm_shaders.py.
find_program(ZELTOR_LLVM_MC NAMES llvm-mc-14 llvm-mc REQUIRED)
find_program(ZELTOR_LLVM_OBJCOPY NAMES llvm-objcopy-14 llvm-objcopy REQUIRED)
add_executable(gnm_shader_tests
  builders_test.cpp
  embedded_shaders_test.cpp
)
target_link_libraries(gnm_shader_tests PRIVATE zeltor_gnm_shader_builders GTest::gtest_main)
target_compile_definitions(gnm_shader_tests PRIVATE
  ZELTOR_LLVM_MC="${ZELTOR_LLVM_MC}"
  ZELTOR_LLVM_OBJCOPY="${ZELTOR_LLVM_OBJCOPY}"
  ZELTOR_GNM_SHADER_SOURCES="${CMAKE_CURRENT_SOURCE_DIR}"
  ZELTOR_GNM_SHADER_WORK="${CMAKE_CURRENT_BINARY_DIR}")
gtest_discover_tests(gnm_shader_tests TEST_PREFIX "gnm.")
