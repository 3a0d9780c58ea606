# The texture cache: its pure rules without a device, then on lavapipe with the validation layer on, through the
# real buffer cache over the runtime's guest memory with real faults. The readback cases run once synchronously and
# once deferred (both settings are read when the cache is built). Test names begin with "texture_cache.".
add_executable(texture_cache_unit_tests
  ${CMAKE_CURRENT_LIST_DIR}/texture_cache_rules_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/video_core/multi_level_page_table_test.cpp
)
target_include_directories(texture_cache_unit_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(texture_cache_unit_tests PRIVATE zeltor_vk_rasterizer zeltor_runtime GTest::gtest_main)
gtest_discover_tests(texture_cache_unit_tests TEST_PREFIX "texture_cache.")

# Lavapipe's device memory in use is the whole machine's, so a busy host would start collections in the middle of a
# test and evict its images: a 1 TiB budget keeps collections off unless a test sets its own.
set(ZELTOR_TC_NO_GC "ZELTOR_GC_BUDGET_MB=1048576")
add_executable(texture_cache_cache_tests
  ${CMAKE_CURRENT_LIST_DIR}/texture_cache_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/vulkan_test_main.cpp
)
target_include_directories(texture_cache_cache_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(texture_cache_cache_tests PRIVATE zeltor_vk_rasterizer tiling_reference zeltor_runtime GTest::gtest)
gtest_discover_tests(texture_cache_cache_tests TEST_PREFIX "texture_cache." DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 300 ENVIRONMENT "ZELTOR_READBACK_LINEAR=1;${ZELTOR_TC_NO_GC};ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user")
zeltor_filtered_gtest(NAME texture_cache.DeferredReadback TARGET texture_cache_cache_tests
  FILTER TextureCacheTest.*ReadBack*:TextureCacheTest.*Readbacks*:TextureCacheTest.TheSixtyFifthCopyDrainsTheQueue)
set_tests_properties(texture_cache.DeferredReadback PROPERTIES TIMEOUT 300
  ENVIRONMENT "ZELTOR_READBACK_LINEAR=1;ZELTOR_DEFERRED_READBACK=1;${ZELTOR_TC_NO_GC};ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user")
# Stale readbacks wait by bytes for GPU-side sources, or by pages with ZELTOR_READBACK_PAGE_WAIT=1.
foreach(page_wait 0 1)
  zeltor_filtered_gtest(NAME texture_cache.StaleReadbackPageWait${page_wait} TARGET texture_cache_cache_tests
    FILTER TextureCacheTest.StaleReadbacksWaitByBytesUnlessPagesAreAsked)
  set_tests_properties(texture_cache.StaleReadbackPageWait${page_wait} PROPERTIES TIMEOUT 120
    ENVIRONMENT "ZELTOR_READBACK_LINEAR=1;ZELTOR_DEFERRED_READBACK=1;ZELTOR_STALE_READBACK=1;ZELTOR_READBACK_PAGE_WAIT=${page_wait};${ZELTOR_TC_NO_GC};ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user")
endforeach()
zeltor_filtered_gtest(NAME texture_cache.ReadbackWaitReport TARGET texture_cache_cache_tests
  FILTER TextureCacheTest.ReadbackWaitsAreReported)
set_tests_properties(texture_cache.ReadbackWaitReport PROPERTIES TIMEOUT 120
  ENVIRONMENT "ZELTOR_READBACK_LINEAR=1;ZELTOR_DEFERRED_READBACK=1;ZELTOR_PERF_DIAG=1;${ZELTOR_TC_NO_GC};ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user")
zeltor_filtered_gtest(NAME texture_cache.CreationReport TARGET texture_cache_cache_tests
  FILTER TextureCacheTest.CreationReportListsTheKeys)
set_tests_properties(texture_cache.CreationReport PROPERTIES TIMEOUT 120
  ENVIRONMENT "ZELTOR_PERF_DIAG=1;ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user")
zeltor_filtered_gtest(NAME texture_cache.PartialHeightViews TARGET texture_cache_cache_tests
  FILTER TextureCacheTest.PartialHeightViewsFollowTheSwitch)
set_tests_properties(texture_cache.PartialHeightViews PROPERTIES TIMEOUT 120
  ENVIRONMENT "ZELTOR_PARTIAL_HEIGHT_VIEWS=1;ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user")
zeltor_filtered_gtest(NAME texture_cache.AddressTrace TARGET texture_cache_cache_tests
  FILTER TextureCacheTest.AddressTraceDropsRepeatedLines)
set_tests_properties(texture_cache.AddressTrace PROPERTIES TIMEOUT 120
  ENVIRONMENT "ZELTOR_TRACE_ADDR=0x1010010000;ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user")
