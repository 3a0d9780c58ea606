# Page watching and the memory tracker, without guest memory: protection calls are recorded, not made.
add_executable(video_core_page_tests
  ${CMAKE_CURRENT_LIST_DIR}/page_manager_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/buffer_cache/memory_tracker_test.cpp
)
target_link_libraries(video_core_page_tests PRIVATE zeltor_page_manager zeltor_runtime GTest::gtest_main)
gtest_discover_tests(video_core_page_tests TEST_PREFIX "video_core." DISCOVERY_TIMEOUT 30)
# The tracker again in the strictest readbacks mode, and with hot pages on (both are read once per process).
add_test(NAME video_core.Tracker.ReadbacksMode2 COMMAND video_core_page_tests --gtest_filter=Tracker.*)
set_tests_properties(video_core.Tracker.ReadbacksMode2 PROPERTIES ENVIRONMENT "ZELTOR_READBACKS=2")
add_test(NAME video_core.Tracker.HotPages COMMAND video_core_page_tests --gtest_filter=Tracker.HotPages*)
set_tests_properties(video_core.Tracker.HotPages PROPERTIES ENVIRONMENT "ZELTOR_HOT_PAGES=1")
