// One console sampler descriptor (S#) as one Vulkan sampler: address modes, filters, LOD range and bias, depth
// compare, the anisotropy policy (the descriptor's own ratio, raised by the "anisotropy" setting for mipmapped
// minifying samplers) and the custom border colour read from the border-colour table in guest memory.
#pragma once

#include <array>
#include <cstdint>

#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan {
class Instance;
}

namespace VideoCore {

// What a sampler's parameters depend on besides its descriptor.
struct SamplerFacts {
    bool anisotropy_feature = false;  // the device's samplerAnisotropy
    float max_anisotropy = 1.0f;      // the device's maxSamplerAnisotropy
    float max_lod_bias = 0.0f;        // the device's maxSamplerLodBias
    bool custom_border_color = false;  // VK_EXT_custom_border_color is enabled
    int32_t anisotropy_setting = 0;    // the start-up value of the "anisotropy" setting
};

// The create info of the sampler of `sampler`; no chained structures. A custom border colour becomes
// FLOAT_CUSTOM_EXT when the device has the extension, else opaque black with a warning.
vk::SamplerCreateInfo SamplerCreateInfoFor(const AmdGpu::Sampler& sampler, bool compare_enable,
                                           float extra_lod_bias, const SamplerFacts& facts);

class Sampler {
public:
    // `border_color_base` locates the table that a custom border colour is read from, once, here; an entry in
    // unmapped guest memory reads as transparent black.
    Sampler(const Vulkan::Instance& instance, const AmdGpu::Sampler& sampler,
            AmdGpu::BorderColorBuffer border_color_base, bool compare_enable, float extra_lod_bias);

    vk::Sampler Handle() const { return *handle; }

    uint64_t lru_id = 0;  // the texture cache's sampler LRU entry

private:
    vk::UniqueSampler handle;
};

}  // namespace VideoCore
