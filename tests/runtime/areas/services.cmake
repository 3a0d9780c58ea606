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
