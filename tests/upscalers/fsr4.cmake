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

# Synthetic v07 assets for the tests only (never installed): each pass a known arithmetic step on the exact
# binding tables, weight files of the exact sizes. Named as the native preset's 1080 tier.
find_program(GLSLANG_VALIDATOR glslangValidator REQUIRED)
find_program(SPIRV_VAL spirv-val REQUIRED)
set(fsr4_asset_dir ${CMAKE_CURRENT_BINARY_DIR}/fsr4_v07_assets)
set(fsr4_asset_src ${CMAKE_CURRENT_LIST_DIR}/fsr4_v07)
set(fsr4_prefix ${fsr4_asset_dir}/fsr4_model_v07_i8_native_1080)
set(fsr4_assets)
function(fsr4_asset out source entry)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${fsr4_asset_dir}
    COMMAND ${GLSLANG_VALIDATOR} --quiet -V --target-env vulkan1.3 ${ARGN} -e ${entry} --source-entrypoint main
            -o ${out} ${source}
    COMMAND ${SPIRV_VAL} --target-env vulkan1.3 ${out}
    DEPENDS ${source} VERBATIM)
  set(fsr4_assets ${fsr4_assets} ${out} PARENT_SCOPE)
endfunction()
fsr4_asset(${fsr4_prefix}_pre.spv ${fsr4_asset_src}/pre.comp main)
fsr4_asset(${fsr4_prefix}_post.spv ${fsr4_asset_src}/post.comp main)
fsr4_asset(${fsr4_asset_dir}/rcas.spv ${fsr4_asset_src}/rcas.comp main)
fsr4_asset(${fsr4_asset_dir}/spd_auto_exposure.spv ${fsr4_asset_src}/spd.comp main)
# Per pass: workgroup width and rows per invocation, matching its dispatch grid.
set(fsr4_pass_shapes 128:2 128:2 256:4 256:4 256:4 512:8 512:8 512:8 64:64 256:4 256:4 128:2)
foreach(k RANGE 1 12)
  math(EXPR at "${k} - 1")
  list(GET fsr4_pass_shapes ${at} shape)
  string(REPLACE ":" ";" shape ${shape})
  list(GET shape 0 local_x)
  list(GET shape 1 rows)
  fsr4_asset(${fsr4_prefix}_pass${k}.spv ${fsr4_asset_src}/pass.comp fsr4_model_v07_i8_pass${k}
    -DPASS=${k} -DLOCAL_X=${local_x} -DROWS=${rows})
endforeach()
add_custom_command(OUTPUT ${fsr4_asset_dir}/fsr4_model_v07_i8_native_initializers.bin
                          ${fsr4_asset_dir}/fsr4_model_v07_i8_native_pre_weights.bin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${fsr4_asset_dir}
  COMMAND /usr/bin/python3 -B ${fsr4_asset_src}/make_weights.py
          ${fsr4_asset_dir}/fsr4_model_v07_i8_native_initializers.bin
          ${fsr4_asset_dir}/fsr4_model_v07_i8_native_pre_weights.bin
  DEPENDS ${fsr4_asset_src}/make_weights.py VERBATIM)
add_custom_target(fsr4_v07_test_assets DEPENDS ${fsr4_assets}
  ${fsr4_asset_dir}/fsr4_model_v07_i8_native_initializers.bin)

# The back end, the model effect and the host on lavapipe under the validation layer, with the synthetic assets.
add_executable(upscalers_fsr4_device_tests
  ${CMAKE_CURRENT_LIST_DIR}/fsr4_chain_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fsr4_backend_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/vulkan_test_main.cpp
)
add_dependencies(upscalers_fsr4_device_tests fsr4_v07_test_assets)
target_compile_definitions(upscalers_fsr4_device_tests PRIVATE FSR4_ASSET_DIR="${fsr4_asset_dir}")
target_include_directories(upscalers_fsr4_device_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(upscalers_fsr4_device_tests PRIVATE -mf16c)
target_link_libraries(upscalers_fsr4_device_tests PRIVATE zeltor_vk_upscaling zeltor_texture_cache GTest::gtest)
gtest_discover_tests(upscalers_fsr4_device_tests TEST_PREFIX "upscalers."
  PROPERTIES TIMEOUT 300 ENVIRONMENT "ZELTOR_GPU_USER_DIR=${CMAKE_CURRENT_BINARY_DIR}/user")

# Half conversion and jitter (no device).
add_executable(upscalers_fsr4_effect_tests ${CMAKE_CURRENT_LIST_DIR}/fsr4_v07_effect_test.cpp)
target_compile_options(upscalers_fsr4_effect_tests PRIVATE -mf16c)
target_link_libraries(upscalers_fsr4_effect_tests PRIVATE zeltor_fsr4 GTest::gtest_main)
gtest_discover_tests(upscalers_fsr4_effect_tests TEST_PREFIX "upscalers.")
add_executable(upscalers_fsr4_allocation_tests ${CMAKE_CURRENT_LIST_DIR}/fsr4_allocation_test.cpp)
add_dependencies(upscalers_fsr4_allocation_tests fsr4_v07_test_assets)
target_compile_definitions(upscalers_fsr4_allocation_tests PRIVATE FSR4_ASSET_DIR="${fsr4_asset_dir}")
target_include_directories(upscalers_fsr4_allocation_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(upscalers_fsr4_allocation_tests PRIVATE -mf16c)
target_link_libraries(upscalers_fsr4_allocation_tests PRIVATE zeltor_vk_upscaling zeltor_texture_cache GTest::gtest_main)
gtest_discover_tests(upscalers_fsr4_allocation_tests TEST_PREFIX "upscalers." PROPERTIES TIMEOUT 300)

# Synthetic replay assets (tests only): the 29 passes of the t1080_m0 variant, one of five kinds each, with the
# resource names the replay binds by, and an initializer of the exact size.
set(fsr411_dir ${CMAKE_CURRENT_BINARY_DIR}/fsr411_assets/t1080_m0)
set(fsr411_src ${CMAKE_CURRENT_LIST_DIR}/fsr411)
set(fsr411_outputs)
set(fsr411_passes spd:SPD prepass:PRE pass0_post:NET postpass:POST rcas:RCAS)
foreach(n RANGE 1 12)
  list(APPEND fsr411_passes pass${n}:NET pass${n}_post:NET)
endforeach()
foreach(entry ${fsr411_passes})
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 pass)
  list(GET entry 1 kind)
  add_custom_command(OUTPUT ${fsr411_dir}/${pass}.spv
    COMMAND ${CMAKE_COMMAND} -E make_directory ${fsr411_dir}
    COMMAND ${GLSLANG_VALIDATOR} --quiet -V --target-env vulkan1.3 -DKIND_${kind} -o ${fsr411_dir}/${pass}.spv
            ${fsr411_src}/pass.comp
    COMMAND ${SPIRV_VAL} --target-env vulkan1.3 ${fsr411_dir}/${pass}.spv
    DEPENDS ${fsr411_src}/pass.comp VERBATIM)
  list(APPEND fsr411_outputs ${fsr411_dir}/${pass}.spv)
endforeach()
add_custom_command(OUTPUT ${fsr411_dir}/initializer.bin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${fsr411_dir}
  COMMAND /usr/bin/python3 -B ${fsr411_src}/make_initializer.py ${fsr411_dir}/initializer.bin
  DEPENDS ${fsr411_src}/make_initializer.py VERBATIM)
add_custom_target(fsr411_test_assets DEPENDS ${fsr411_outputs} ${fsr411_dir}/initializer.bin)
add_dependencies(upscalers_fsr4_device_tests fsr411_test_assets)
target_compile_definitions(upscalers_fsr4_device_tests PRIVATE
  FSR411_ASSET_DIR="${CMAKE_CURRENT_BINARY_DIR}/fsr411_assets")
target_sources(upscalers_fsr4_device_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fsr411_test.cpp)
