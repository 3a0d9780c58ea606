// The one way the GPU layer includes Vulkan: vulkan-hpp with the process-wide dynamic dispatcher and results
// returned instead of thrown, and the Vulkan Memory Allocator fetching its entry points through that dispatcher.
#pragma once

#ifndef VULKAN_HPP_DISPATCH_LOADER_DYNAMIC
#define VULKAN_HPP_DISPATCH_LOADER_DYNAMIC 1
#endif
#ifndef VULKAN_HPP_NO_EXCEPTIONS
#define VULKAN_HPP_NO_EXCEPTIONS
#endif
// Results are checked by the callers (Vulkan::Check or their own handling), never by a debug assert in the headers.
#ifndef VULKAN_HPP_ASSERT_ON_RESULT
#define VULKAN_HPP_ASSERT_ON_RESULT(...)
#endif

// No window-system headers here (Xlib's macros clash with ordinary names); vk_platform.cpp includes its own.
#include <vulkan/vulkan.hpp>

#ifndef VMA_STATIC_VULKAN_FUNCTIONS
#define VMA_STATIC_VULKAN_FUNCTIONS 0
#endif
#ifndef VMA_DYNAMIC_VULKAN_FUNCTIONS
#define VMA_DYNAMIC_VULKAN_FUNCTIONS 1
#endif
#include <vk_mem_alloc.h>
