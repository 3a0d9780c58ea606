# Page watching and the memory tracker, without guest memory: protection calls are recorded, not made.
add_executable(video_core_page_tests
  ${CMAKE_CURRENT_LIST_DIR}/page_manager_test.cpp
)
target_link_libraries(video_core_page_tests PRIVATE zeltor_page_manager zeltor_runtime GTest::gtest_main)
gtest_discover_tests(video_core_page_tests TEST_PREFIX "video_core." DISCOVERY_TIMEOUT 30)
