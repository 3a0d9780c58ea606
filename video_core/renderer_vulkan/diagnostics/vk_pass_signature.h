// A render pass as the GPU profiler labels it and the frame capture describes it: its size, attachment formats and
// shaders, with a key over them and a readable name.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan {

struct PassSignature {
    uint32_t width = 0, height = 0;
    uint64_t vs_hash = 0, ps_hash = 0;
    vk::Format depth = vk::Format::eUndefined;
    std::array<vk::Format, 8> colors{};  // eUndefined for an empty slot
    uint32_t num_colors = 0;
};
uint64_t PassKey(const PassSignature& pass);
std::string PassName(const PassSignature& pass);
// A Vulkan format's enumerator name without prefix, "invalid ( hex )" for a value without a name.
std::string FormatName(vk::Format format);

}  // namespace Vulkan
