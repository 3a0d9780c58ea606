// The guest format tables that the device survey walks. Least form: the rows of the common colour formats and the
// depth formats, until the pipeline cache's full translation tables live here.
#pragma once

#include <cstdint>
#include <span>

namespace Vulkan::LiverpoolToVK {

struct SurfaceFormatEntry {
    uint32_t data_format;    // AmdGpu::DataFormat
    uint32_t number_format;  // AmdGpu::NumberFormat
    uint32_t vk_format;      // vk::Format; 0 (Undefined) when the guest format has no Vulkan format
    uint64_t flags;          // vk::FormatFeatureFlags2 the Vulkan format must offer
};

struct DepthFormatEntry {
    uint32_t z_format;        // AmdGpu::DepthBuffer::ZFormat
    uint32_t stencil_format;  // AmdGpu::DepthBuffer::StencilFormat
    uint32_t vk_format;
    uint64_t flags;
};

std::span<const SurfaceFormatEntry> SurfaceFormats();
std::span<const DepthFormatEntry> DepthFormats();

}  // namespace Vulkan::LiverpoolToVK

// Sampler descriptor fields, each taken as the unsigned number the S# holds. Values outside the console's
// encodings are broken invariants and stop the process.
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan::LiverpoolToVK {

// The half-border and mirror-once-to-border modes have no Vulkan equivalent: the closest mode, with a warning.
vk::SamplerAddressMode ClampMode(uint32_t mode);
vk::Filter Filter(uint32_t filter);
vk::SamplerMipmapMode MipFilter(uint32_t filter);
vk::CompareOp DepthCompare(uint32_t function);
// Type 3 takes its colour from the border-colour table in guest memory.
vk::BorderColor BorderColor(uint32_t type);

}  // namespace Vulkan::LiverpoolToVK
