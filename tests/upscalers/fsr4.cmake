# The FSR 4 upscaler's asset set and schedules (no device). Test names begin with "upscalers.".
add_executable(upscalers_fsr4_assets_tests ${CMAKE_CURRENT_LIST_DIR}/fsr4_v07_assets_test.cpp)
target_link_libraries(upscalers_fsr4_assets_tests PRIVATE zeltor_fsr4_assets GTest::gtest_main)
gtest_discover_tests(upscalers_fsr4_assets_tests TEST_PREFIX "upscalers.")
add_executable(fsr4_schedule_probe ${CMAKE_CURRENT_LIST_DIR}/fsr4_schedule_probe.cpp)
target_link_libraries(fsr4_schedule_probe PRIVATE zeltor_fsr4_assets)
add_test(NAME upscalers.fsr4_schedule_sweep
  COMMAND /usr/bin/python3 -B ${CMAKE_CURRENT_LIST_DIR}/fsr4_schedule_sweep_test.py)
set_tests_properties(upscalers.fsr4_schedule_sweep PROPERTIES
  ENVIRONMENT "FSR4_SCHEDULE_PROBE=$<TARGET_FILE:fsr4_schedule_probe>" TIMEOUT 120)
