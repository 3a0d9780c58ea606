// Turns the words of a SPIR-V module into a Vulkan shader module.
#pragma once

#include <cstdint>
#include <span>

#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan {

// The caller owns the returned module. A module the device refuses stops the process.
vk::ShaderModule CompileSPV(std::span<const uint32_t> code, vk::Device device);

}  // namespace Vulkan
