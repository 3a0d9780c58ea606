# The console services of the runtime: the real-time clock, PNG decoding, fonts, the stub module, the services
# module with its dialogs, and app content, in process; test data from Python's references.
zeltor_runtime_test(services_tests
  content_test.cpp
  dialogs_test.cpp
  font_test.cpp
  png_test.cpp
  rtc_test.cpp
  services_test.cpp
  stubs_test.cpp
)
target_compile_definitions(services_tests PRIVATE ZELTOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# fontTools comes with the system's Python (package python3-fonttools).
find_program(ZELTOR_FONTTOOLS_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
target_compile_definitions(services_tests PRIVATE ZELTOR_FONTTOOLS_PYTHON="${ZELTOR_FONTTOOLS_PYTHON}"
  ZELTOR_PRIMARY_FONT="${ZELTOR_PRIMARY_FONT}")

# Text entry through the window, with keys injected by xdotool on an X server of the test's own (as the window
# input tests do).
find_package(X11 REQUIRED)
add_executable(services_window_tests dialogs_window_test.cpp ${CMAKE_SOURCE_DIR}/tests/support/window_test_main.cpp)
target_link_libraries(services_window_tests PRIVATE zeltor_runtime zeltorgpu GTest::gtest X11::X11)
target_compile_definitions(services_window_tests PRIVATE ZELTOR_X11_TOOL="$<TARGET_FILE:x11_window_tool>")
add_dependencies(services_window_tests x11_window_tool)
set_target_properties(services_window_tests PROPERTIES CROSSCOMPILING_EMULATOR
  "${CMAKE_SOURCE_DIR}/tests/gpu/display-run;--private")
gtest_discover_tests(services_window_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 60)
