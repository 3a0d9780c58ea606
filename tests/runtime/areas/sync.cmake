# Clocks and sleeps, read-write locks, semaphores, event flags and fibers: the modules in process.
zeltor_runtime_test(sync_tests
  kernel_time_test.cpp
  rwlock_test.cpp
  semaphores_test.cpp
  event_flags_test.cpp
  fibers_test.cpp
)

# sync_tsan_tests: the lock tests once more under ThreadSanitizer, over just the sources they exercise (see
# kernel.cmake for why the rest of the runtime stays out). Every data race or lock-order inversion fails the test.
if(ZELTOR_TSAN_SYNC_TESTS AND ZELTOR_HAVE_TSAN)
  add_executable(sync_tsan_tests
    rwlock_test.cpp
    semaphores_test.cpp
    event_flags_test.cpp
    ${CMAKE_SOURCE_DIR}/runtime/rwlock.cpp
    ${CMAKE_SOURCE_DIR}/runtime/semaphores.cpp
    ${CMAKE_SOURCE_DIR}/runtime/event_flags.cpp
    ${CMAKE_SOURCE_DIR}/runtime/kernel_errno.cpp
    ${CMAKE_SOURCE_DIR}/runtime/runtime_core.cpp
    tsan_thread_stubs.cpp
    tsan_sync_stubs.cpp
  )
  target_compile_options(sync_tsan_tests PRIVATE -fsanitize=thread -g -O1)
  target_link_options(sync_tsan_tests PRIVATE -fsanitize=thread)
  target_link_libraries(sync_tsan_tests PRIVATE zeltor_compat GTest::gtest_main)
  gtest_discover_tests(sync_tsan_tests
    TEST_PREFIX "tsan."
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1")
endif()

# The same calls in a booted guest.
zeltor_runtime_test(sync_guest_tests sync_guest_test.cpp)
