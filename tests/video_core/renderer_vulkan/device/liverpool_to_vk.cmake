# Translations of the console's formats, sample counts and component mappings. Test names begin with "video_core.".
add_executable(video_core_liverpool_to_vk_tests ${CMAKE_CURRENT_LIST_DIR}/liverpool_to_vk_test.cpp)
target_include_directories(video_core_liverpool_to_vk_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(video_core_liverpool_to_vk_tests PRIVATE zeltor_vk_device GTest::gtest_main)
gtest_discover_tests(video_core_liverpool_to_vk_tests TEST_PREFIX "video_core.")
