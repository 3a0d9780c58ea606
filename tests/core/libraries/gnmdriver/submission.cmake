# The GPU driver library's registration, submission and compute queues against the real command processor, and the
# booted guest that drives the GPU front half through it. Test names begin with "gnm.".
function(zeltor_gnm_submit_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE zeltor_runtime zeltorgpu GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    ZELTOR_GUEST_DIR="${ZELTOR_GUEST_DIR}"
    ZELTOR_EXECUTABLE="$<TARGET_FILE:zeltor>")
endfunction()

# The process's user tree is built before main; keep it inside the build tree.
zeltor_gnm_submit_test(gnm_submit_tests exports_test.cpp submission_test.cpp)
gtest_discover_tests(gnm_submit_tests TEST_PREFIX "gnm." DISCOVERY_TIMEOUT 30
  PROPERTIES ENVIRONMENT "ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user" TIMEOUT 120)

# The zeltor program with its GPU layer up, each run with an X server of its own.
zeltor_gnm_submit_test(gnm_frame_tests frame_test.cpp)
add_dependencies(gnm_frame_tests zeltor guest_gnm_frame)
set_target_properties(gnm_frame_tests PROPERTIES
  CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/tests/gpu/display-run;--private")
gtest_discover_tests(gnm_frame_tests TEST_PREFIX "gnm." DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)
