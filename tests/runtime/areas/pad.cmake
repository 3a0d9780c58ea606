# The pad module in process, with an SDL virtual gamepad and fakes for the clock, the window and the menu.
zeltor_runtime_test(pad_tests pad_test.cpp)

# The zeltor program with a virtual gamepad, and the booted pad guests run through it.
add_executable(zeltor_pad_host pad_gamepad_host.cpp)
target_link_libraries(zeltor_pad_host PRIVATE zeltor_runtime)
zeltor_runtime_test(pad_guest_tests pad_guest_test.cpp)
target_compile_definitions(pad_guest_tests PRIVATE ZELTOR_PAD_HOST="$<TARGET_FILE:zeltor_pad_host>")
add_dependencies(pad_guest_tests zeltor_pad_host)

# Through the real window, each test with an X server of its own: XTEST keys and mouse into this process's window,
# and a booted guest polling the pad while the test types into the program's window.
add_executable(pad_window_tests pad_window_test.cpp ${CMAKE_SOURCE_DIR}/tests/support/window_test_main.cpp)
target_link_libraries(pad_window_tests PRIVATE zeltor_runtime zeltorgpu GTest::gtest)
target_compile_definitions(pad_window_tests PRIVATE
  ZELTOR_GUEST_DIR="${ZELTOR_GUEST_DIR}"
  ZELTOR_EXECUTABLE="$<TARGET_FILE:zeltor>"
  ZELTOR_X11_TOOL="$<TARGET_FILE:x11_window_tool>")
add_dependencies(pad_window_tests zeltor x11_window_tool)
if(TARGET guests)
  add_dependencies(pad_window_tests guests)
endif()
set_target_properties(pad_window_tests PROPERTIES CROSSCOMPILING_EMULATOR
  "${CMAKE_SOURCE_DIR}/tests/gpu/display-run;--private")
gtest_discover_tests(pad_window_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 90)

# pad_tsan_tests: the module under ThreadSanitizer over just its own source (see kernel.cmake for why the rest of
# the runtime stays out), with the reads on one thread and the lock-free readers on another.
if(ZELTOR_TSAN_SYNC_TESTS AND ZELTOR_HAVE_TSAN)
  find_package(SDL3 CONFIG REQUIRED)
  add_executable(pad_tsan_tests pad_tsan_test.cpp pad_tsan_stubs.cpp ${CMAKE_SOURCE_DIR}/runtime/pad.cpp)
  target_include_directories(pad_tsan_tests PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(pad_tsan_tests PRIVATE -fsanitize=thread -g -O1)
  target_link_options(pad_tsan_tests PRIVATE -fsanitize=thread)
  target_link_libraries(pad_tsan_tests PRIVATE SDL3::SDL3 GTest::gtest_main)
  gtest_discover_tests(pad_tsan_tests
    TEST_PREFIX "tsan."
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1")
endif()
