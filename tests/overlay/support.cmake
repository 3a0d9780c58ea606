# PNG pictures and the performance statistics of the overlay. Test names begin with "overlay.". Included by
# tests/CMakeLists.txt.
add_executable(overlay_png_tests ${CMAKE_CURRENT_LIST_DIR}/zeltor_png_test.cpp)
target_include_directories(overlay_png_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(overlay_png_tests PRIVATE ZELTOR_PYTHON="${Python3_EXECUTABLE}"
  ZELTOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(overlay_png_tests PRIVATE zeltor_png GTest::gtest_main)
gtest_discover_tests(overlay_png_tests TEST_PREFIX "overlay." PROPERTIES TIMEOUT 120)

add_executable(overlay_perf_stats_tests ${CMAKE_CURRENT_LIST_DIR}/zeltor_perf_stats_test.cpp)
target_include_directories(overlay_perf_stats_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(overlay_perf_stats_tests PRIVATE zeltor_perf_stats GTest::gtest_main)
gtest_discover_tests(overlay_perf_stats_tests TEST_PREFIX "overlay." PROPERTIES TIMEOUT 120)
