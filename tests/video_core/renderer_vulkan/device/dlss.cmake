# The DLSS bridge against test plug-ins of our own (one source, four builds), on lavapipe with the validation layer.
find_package(Vulkan REQUIRED)
include(${CMAKE_SOURCE_DIR}/cmake/spirv_header.cmake)
set(dlss_bilinear_header ${CMAKE_CURRENT_BINARY_DIR}/include/test_shaders/bilinear_upscale.h)
zeltor_spirv_header(BILINEAR_UPSCALE ${CMAKE_CURRENT_LIST_DIR}/bilinear_upscale.comp
  ${CMAKE_CURRENT_BINARY_DIR}/spirv/bilinear_upscale.spv ${dlss_bilinear_header})
foreach(variant v1 v2 v3 old)
  add_library(dlss_test_plugin_${variant} MODULE ${CMAKE_CURRENT_LIST_DIR}/test_plugin.cpp
    ${dlss_bilinear_header})
  target_include_directories(dlss_test_plugin_${variant} PRIVATE ${CMAKE_SOURCE_DIR}
    ${CMAKE_CURRENT_BINARY_DIR}/include)
  target_link_libraries(dlss_test_plugin_${variant} PRIVATE Vulkan::Headers)
  set_target_properties(dlss_test_plugin_${variant} PROPERTIES CXX_VISIBILITY_PRESET hidden PREFIX ""
                        POSITION_INDEPENDENT_CODE ON)
endforeach()
target_compile_definitions(dlss_test_plugin_v1 PRIVATE PLUGIN_VERSION=1)
target_compile_definitions(dlss_test_plugin_v2 PRIVATE PLUGIN_VERSION=2)
target_compile_definitions(dlss_test_plugin_v3 PRIVATE PLUGIN_VERSION=3)
target_compile_definitions(dlss_test_plugin_old PRIVATE PLUGIN_VERSION=2 OLD_EXPORT_ONLY)

add_executable(video_core_dlss_tests ${CMAKE_CURRENT_LIST_DIR}/dlss_test.cpp)
target_include_directories(video_core_dlss_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(video_core_dlss_tests PRIVATE zeltor_vk_device vulkan_scheduler_fixture GTest::gtest_main)
target_compile_definitions(video_core_dlss_tests PRIVATE
  DLSS_PLUGIN_V1="$<TARGET_FILE:dlss_test_plugin_v1>" DLSS_PLUGIN_V2="$<TARGET_FILE:dlss_test_plugin_v2>"
  DLSS_PLUGIN_V3="$<TARGET_FILE:dlss_test_plugin_v3>" DLSS_PLUGIN_OLD="$<TARGET_FILE:dlss_test_plugin_old>")
add_dependencies(video_core_dlss_tests dlss_test_plugin_v1 dlss_test_plugin_v2 dlss_test_plugin_v3
                 dlss_test_plugin_old)
gtest_discover_tests(video_core_dlss_tests TEST_PREFIX "video_core."
  PROPERTIES TIMEOUT 120 ENVIRONMENT
    "VK_LAYER_ENABLES=VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT")

# The process-wide bridge: this binary lives in a directory of its own with the plug-in and the runtime file.
set(dlss_exe_dir ${CMAKE_CURRENT_BINARY_DIR}/dlss_beside)
add_executable(video_core_dlss_get_tests ${CMAKE_CURRENT_LIST_DIR}/get_test.cpp)
target_include_directories(video_core_dlss_get_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(video_core_dlss_get_tests PRIVATE zeltor_vk_device vulkan_scheduler_fixture GTest::gtest_main)
set_target_properties(video_core_dlss_get_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dlss_exe_dir})
add_dependencies(video_core_dlss_get_tests dlss_test_plugin_v2)
add_custom_command(TARGET video_core_dlss_get_tests POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:dlss_test_plugin_v2> ${dlss_exe_dir}/zeltor_dlss.so
  COMMAND ${CMAKE_COMMAND} -E touch ${dlss_exe_dir}/nvngx_dlss.so)
foreach(setting on off)
  if(setting STREQUAL "on")
    set(dlss_switch "ZELTOR_DLSS=1")
  else()
    set(dlss_switch "ZELTOR_DLSS=0")
  endif()
  add_test(NAME video_core.DlssGet.${setting} COMMAND video_core_dlss_get_tests)
  set_tests_properties(video_core.DlssGet.${setting} PROPERTIES TIMEOUT 120 ENVIRONMENT
    "${dlss_switch};DLSS_TEST_LOG=${dlss_exe_dir}/calls-${setting}.log;DLSS_TEST_INSTANCE_EXT=VK_EXT_debug_utils;ZELTOR_GPU_USER_DIR=${dlss_exe_dir}/user")
endforeach()
# The exports as the loader sees them: the current name, or only the old one.
add_test(NAME video_core.dlss_plugin_exports COMMAND sh -c
  "nm -D --defined-only \"$1\" | grep -qw ZeltorDlssGetApi && ! nm -D --defined-only \"$1\" | grep -qw BrannikDlssGetApi && nm -D --defined-only \"$2\" | grep -qw BrannikDlssGetApi && ! nm -D --defined-only \"$2\" | grep -qw ZeltorDlssGetApi"
  sh $<TARGET_FILE:dlss_test_plugin_v2> $<TARGET_FILE:dlss_test_plugin_old>)
