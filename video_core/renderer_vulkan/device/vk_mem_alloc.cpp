// The allocator's implementation, compiled once with the GPU layer's Vulkan configuration.
#define VMA_IMPLEMENTATION
#include "video_core/renderer_vulkan/device/vk_common.h"
