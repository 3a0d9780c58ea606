# The Vulkan headers precompiled once for the libraries that record Vulkan: vulkan.hpp and the allocator's header
# are a quarter of a million lines, parsed again by every unit that includes vk_common.h.
#
#   zeltor_vulkan_pch(TARGET)
#     zeltor_vk_device builds the precompiled vk_common.h; every other target reuses it, so all of them share one
#     set of compile flags for it. Under ccache the targets' compiles are cacheable with a precompiled header only
#     with the sloppiness below (and -fpch-preprocess for the preprocessor mode).
include_guard(GLOBAL)

function(zeltor_vulkan_pch target)
  if(target STREQUAL "zeltor_vk_device")
    target_precompile_headers(${target} PRIVATE "${CMAKE_SOURCE_DIR}/video_core/renderer_vulkan/device/vk_common.h")
  else()
    target_precompile_headers(${target} REUSE_FROM zeltor_vk_device)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
  endif()
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
endfunction()
