# The GPU driver library's default-state streams and builders. Test names begin with "gnm.".
add_executable(gnm_tests
  init_sequences_test.cpp
)
target_link_libraries(gnm_tests PRIVATE zeltor_gnm_sequences GTest::gtest_main)
gtest_discover_tests(gnm_tests TEST_PREFIX "gnm.")

# The flip placeholder patch and the compute doorbell's ring split.
add_executable(gnm_flip_tests
  flip_placeholder_test.cpp
)
target_link_libraries(gnm_flip_tests PRIVATE zeltor_gnm_flip zeltor_video_core GTest::gtest_main)
gtest_discover_tests(gnm_flip_tests TEST_PREFIX "gnm.")

# The registration rows are what tools/gnm_exports.txt gives.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME gnm.exports_generated COMMAND ${Python3_EXECUTABLE} tools/gen_gnm_exports.py --check
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
