# The blob store of the pipeline cache. Test names begin with "video_core.".
add_executable(video_core_cache_storage_tests ${CMAKE_CURRENT_LIST_DIR}/cache_storage_test.cpp)
target_link_libraries(video_core_cache_storage_tests PRIVATE zeltor_cache_storage GTest::gtest_main)
gtest_discover_tests(video_core_cache_storage_tests TEST_PREFIX "video_core.")
target_compile_definitions(video_core_cache_storage_tests PRIVATE
  ZELTOR_RECORD_SEEDS="${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/pipeline_record")
# Failed writes and renames injected by strace into the I/O thread of a small probe.
add_executable(video_core_cache_storage_probe ${CMAKE_CURRENT_LIST_DIR}/cache_storage_probe.cpp)
target_link_libraries(video_core_cache_storage_probe PRIVATE zeltor_cache_storage)
find_program(STRACE strace)
if(STRACE)
  add_test(NAME video_core.BlobStore.InjectedWriteAndRenameFaults
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/cache_storage_faults.sh $<TARGET_FILE:video_core_cache_storage_probe>
            ${CMAKE_CURRENT_BINARY_DIR}/store_faults)
  set_tests_properties(video_core.BlobStore.InjectedWriteAndRenameFaults PROPERTIES TIMEOUT 60)
endif()
