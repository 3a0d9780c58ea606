# The tiling engine. The processor-side model of the address function is its own library, used by the tests and
# the benchmark. Test names begin with "texture_cache.".
add_library(tiling_reference STATIC ${CMAKE_CURRENT_LIST_DIR}/tiling_reference.cpp)
target_include_directories(tiling_reference PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tiling_reference PUBLIC zeltor_texture_cache)

add_executable(texture_cache_tiling_reference_tests ${CMAKE_CURRENT_LIST_DIR}/tiling_reference_test.cpp)
target_link_libraries(texture_cache_tiling_reference_tests PRIVATE tiling_reference GTest::gtest_main)
gtest_discover_tests(texture_cache_tiling_reference_tests TEST_PREFIX "texture_cache.")

# On lavapipe, with the validation layer and its synchronisation checks on.
add_executable(texture_cache_tiling_engine_tests
  ${CMAKE_CURRENT_LIST_DIR}/tiling_engine_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/vulkan_test_main.cpp
)
target_link_libraries(texture_cache_tiling_engine_tests PRIVATE tiling_reference GTest::gtest)
gtest_discover_tests(texture_cache_tiling_engine_tests TEST_PREFIX "texture_cache."
  PROPERTIES TIMEOUT 300 ENVIRONMENT "ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user")
