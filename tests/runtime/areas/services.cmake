# The console services of the runtime: the real-time clock, PNG decoding, fonts, the stub module, the services
# module with its dialogs, and app content, in process; test data from Python's references.
zeltor_runtime_test(services_tests
  rtc_test.cpp
)
target_compile_definitions(services_tests PRIVATE ZELTOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
