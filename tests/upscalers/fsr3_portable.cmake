# The FSR 3.1 wrapper on lavapipe with the validation layer, and its capability query against vulkaninfo.
add_executable(upscalers_fsr3_portable_tests ${CMAKE_CURRENT_LIST_DIR}/fsr3_portable_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fsr3_portable_frame_generation_test.cpp)
target_include_directories(upscalers_fsr3_portable_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(upscalers_fsr3_portable_tests PRIVATE zeltor_vk_upscaling vulkan_scheduler_fixture
                      GTest::gtest_main)
gtest_discover_tests(upscalers_fsr3_portable_tests TEST_PREFIX "upscalers."
  PROPERTIES TIMEOUT 120 ENVIRONMENT "ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user")

add_executable(fsr3_capabilities_probe ${CMAKE_CURRENT_LIST_DIR}/fsr3_capabilities_probe.cpp)
target_link_libraries(fsr3_capabilities_probe PRIVATE zeltor_fsr3_portable)
add_test(NAME upscalers.fsr3_capabilities_vulkaninfo
  COMMAND /usr/bin/python3 -B ${CMAKE_CURRENT_LIST_DIR}/fsr3_capabilities_test.py)
set_tests_properties(upscalers.fsr3_capabilities_vulkaninfo PROPERTIES
  ENVIRONMENT "FSR3_CAPS_PROBE=$<TARGET_FILE:fsr3_capabilities_probe>" TIMEOUT 120)
