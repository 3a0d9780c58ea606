// Console GPU encodings to Vulkan values: the surface and depth format tables (also walked by the device survey),
// component mappings, sample counts and the sampler descriptor fields. Pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "video_core/amdgpu/pixel_format.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/amdgpu/surface_regs.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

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

// The 80 rows of guest colour and texture formats with a Vulkan format (and the invalid format's rows).
std::span<const SurfaceFormatEntry> SurfaceFormats();
// The 6 rows of depth and stencil format pairs.
std::span<const DepthFormatEntry> DepthFormats();

// Undefined when the pair has no Vulkan format.
vk::Format TrySurfaceFormat(AmdGpu::DataFormat data_format, AmdGpu::NumberFormat number_format);
// The same, with an error line for a pair of a valid data format that has no Vulkan format: descriptors come from
// the game, so such a pair is for the caller to refuse, not a reason to stop.
vk::Format SurfaceFormat(AmdGpu::DataFormat data_format, AmdGpu::NumberFormat number_format);
// A stencil-only surface takes a 32-bit float depth with stencil; a reserved code stops the process.
vk::Format DepthFormat(AmdGpu::DepthBuffer::ZFormat z_format, AmdGpu::DepthBuffer::StencilFormat stencil_format);
// The depth format a colour format is sampled as when a shader reads it as depth: R16Unorm as D16Unorm, R32Uint
// and R32Sfloat as D32Sfloat; any other format stops the process.
vk::Format PromoteFormatToDepth(vk::Format format);

vk::ComponentSwizzle ComponentSwizzle(AmdGpu::CompSwizzle swizzle);
vk::ComponentMapping ComponentMapping(AmdGpu::CompMapping mapping);

// The sample-count bit of 1, 2, 4, 8 or 16 samples; any other count stops the process.
vk::SampleCountFlagBits RawNumSamples(uint32_t num_samples);
// The largest supported power of two not above `num_samples`; 1 sample at the least.
vk::SampleCountFlagBits NumSamples(uint32_t num_samples, vk::SampleCountFlags supported);

// Sampler descriptor fields, each taken as the unsigned number the S# holds. Values outside the console's
// encodings are broken invariants and stop the process.
// The half-border and mirror-once-to-border modes have no Vulkan equivalent: the closest mode, with a warning.
vk::SamplerAddressMode ClampMode(uint32_t mode);
vk::Filter Filter(uint32_t filter);
vk::SamplerMipmapMode MipFilter(uint32_t filter);
vk::CompareOp DepthCompare(uint32_t function);
// Type 3 takes its colour from the border-colour table in guest memory.
vk::BorderColor BorderColor(uint32_t type);

// Register enumerations of the draw state. The Try forms answer none for a code without a Vulkan value: the codes
// come from the game's registers, so the caller refuses the draw instead of stopping the process.
std::optional<vk::PrimitiveTopology> TryPrimitiveType(uint32_t type);
// Whether face culling applies to the primitive type (false for unknown types).
bool IsPrimitiveCulled(uint32_t type);
std::optional<vk::PolygonMode> TryPolygonMode(uint32_t mode);
std::optional<vk::CullModeFlags> TryCullMode(uint32_t mode);
std::optional<vk::FrontFace> TryFrontFace(uint32_t face);
// Guest stencil operations with no Vulkan counterpart take the closest one, with a warning.
std::optional<vk::StencilOp> TryStencilOp(uint32_t op);
std::optional<vk::CompareOp> TryCompareOp(uint32_t func);
std::optional<vk::BlendFactor> TryBlendFactor(uint32_t factor);
// Codes 15 to 18: factors of the second colour source.
constexpr bool IsDualSourceBlendFactor(uint32_t factor) {
    return factor >= 15 && factor <= 18;
}
std::optional<vk::BlendOp> TryBlendOp(uint32_t func);
// The 8-bit raster operation of the colour control register.
std::optional<vk::LogicOp> TryLogicOp(uint32_t rop3);

// The colour a Vulkan clear of the colour buffer's host image writes for its two clear words, in the buffer's
// component order; (0, 0, 0, 1) with an error message for a format or number type without a decoding.
vk::ClearValue ColorBufferClearValue(const AmdGpu::ColorBuffer& buffer);

}  // namespace Vulkan::LiverpoolToVK
