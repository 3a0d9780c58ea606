# Page watching and the memory tracker, without guest memory: protection calls are recorded, not made.
add_executable(video_core_page_tests
  ${CMAKE_CURRENT_LIST_DIR}/page_manager_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/buffer_cache/memory_tracker_test.cpp
)
target_link_libraries(video_core_page_tests PRIVATE zeltor_page_manager zeltor_runtime GTest::gtest_main)
gtest_discover_tests(video_core_page_tests TEST_PREFIX "video_core." DISCOVERY_TIMEOUT 30)
# The tracker again in the strictest readbacks mode, and with hot pages on (both are read once per process).
zeltor_filtered_gtest(NAME video_core.Tracker.ReadbacksMode2 TARGET video_core_page_tests FILTER Tracker.*)
set_tests_properties(video_core.Tracker.ReadbacksMode2 PROPERTIES ENVIRONMENT "ZELTOR_READBACKS=2")
zeltor_filtered_gtest(NAME video_core.Tracker.HotPages TARGET video_core_page_tests FILTER Tracker.HotPages*)
set_tests_properties(video_core.Tracker.HotPages PROPERTIES ENVIRONMENT "ZELTOR_HOT_PAGES=1")

# Real faults and host protection over the runtime's own guest memory.
add_executable(video_core_guest_fault_tests ${CMAKE_CURRENT_LIST_DIR}/guest_fault_test.cpp)
target_link_libraries(video_core_guest_fault_tests PRIVATE zeltor_page_manager zeltor_runtime GTest::gtest_main)
gtest_discover_tests(video_core_guest_fault_tests TEST_PREFIX "video_core." DISCOVERY_TIMEOUT 30
  PROPERTIES TIMEOUT 60)

# The lock-order checker over the tracker's, the page manager's and the runtime memory's locks.
add_executable(video_core_lock_rank_tests ${CMAKE_SOURCE_DIR}/tests/common/lock_rank_test.cpp)
target_link_libraries(video_core_lock_rank_tests PRIVATE zeltor_page_manager_ranked zeltor_runtime GTest::gtest_main)
gtest_discover_tests(video_core_lock_rank_tests TEST_PREFIX "video_core." DISCOVERY_TIMEOUT 30)
