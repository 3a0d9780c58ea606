# The GPU driver library's event registration. Test names begin with "gnm.".
add_executable(gnm_events_tests
  gnm_events_test.cpp
)
target_link_libraries(gnm_events_tests PRIVATE zeltor_gnm_events GTest::gtest_main)
# The process's user tree is built before main; keep it inside the build tree.
gtest_discover_tests(gnm_events_tests TEST_PREFIX "gnm."
  PROPERTIES ENVIRONMENT "ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user")
