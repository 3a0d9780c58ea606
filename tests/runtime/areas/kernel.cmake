# The kernel module and the mutexes: unit tests over the runtime library, the booted guests, and the
# synchronisation tests once more under ThreadSanitizer.
zeltor_runtime_test(kernel_tests
  kernel_test.cpp
  kernel_keys_test.cpp
  kernel_guest_test.cpp
  mutex_test.cpp
)

# kernel_sync_tsan_tests: the mutex, condition-variable, once, key and errno tests built with -fsanitize=thread
# over just the sources they exercise (the rest of the runtime library would bring the guest address space
# reservation, which collides with the sanitizer's shadow memory). Every data race or lock-order inversion that
# ThreadSanitizer reports fails the test. Its reports of mutex misuse are off: relocking an error-checking mutex
# and unlocking one the caller does not hold are calls the tests make on purpose, for the codes they return.
option(ZELTOR_TSAN_SYNC_TESTS "Build and run the synchronisation tests under ThreadSanitizer too" ON)
if(ZELTOR_TSAN_SYNC_TESTS)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS -fsanitize=thread)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=thread)
  check_cxx_source_compiles("int main() { return 0; }" ZELTOR_HAVE_TSAN)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
endif()
if(ZELTOR_TSAN_SYNC_TESTS AND ZELTOR_HAVE_TSAN)
  add_executable(kernel_sync_tsan_tests
    mutex_test.cpp
    kernel_keys_test.cpp
    ${CMAKE_SOURCE_DIR}/runtime/mutex.cpp
    ${CMAKE_SOURCE_DIR}/runtime/kernel_errno.cpp
    ${CMAKE_SOURCE_DIR}/runtime/kernel_keys.cpp
    ${CMAKE_SOURCE_DIR}/runtime/runtime_core.cpp
    tsan_thread_stubs.cpp
  )
  target_compile_options(kernel_sync_tsan_tests PRIVATE -fsanitize=thread -g -O1)
  target_link_options(kernel_sync_tsan_tests PRIVATE -fsanitize=thread)
  target_link_libraries(kernel_sync_tsan_tests PRIVATE zeltor_compat GTest::gtest_main)
  gtest_discover_tests(kernel_sync_tsan_tests
    TEST_PREFIX "tsan."
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1 report_mutex_bugs=0 second_deadlock_stack=1")
endif()
