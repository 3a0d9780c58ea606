/*
 * Holds two constant tables that pair guest surface and depth format numbers with a Vulkan format
 * and the features that format must offer. Helper constants build the feature masks, and the two
 * accessors hand the tables out as spans. Formats and masks are stored as plain integers, matching
 * the entry types in the header.
 */
#include "video_core/renderer_vulkan/liverpool_to_vk.h"

#include <array>

#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan::LiverpoolToVK {
namespace {

using F = vk::FormatFeatureFlagBits2;
// Two casts are needed: vk::Flags converts explicitly to its own mask type first, and that then
// becomes the integer kept in an entry.
constexpr uint64_t Bits(vk::FormatFeatureFlags2 flags) {
    return static_cast<uint64_t>(static_cast<vk::FormatFeatureFlags2::MaskType>(flags));
}
constexpr uint64_t kVertex =
    Bits(F::eSampledImage | F::eVertexBuffer | F::eTransferSrc | F::eTransferDst);
// Everything in kVertex plus rendering. The three-component float row goes the other way and drops
// sampling from kVertex, leaving vertex fetch and transfers.
constexpr uint64_t kColor = kVertex | Bits(F::eColorAttachment);
// Unlike kColor, does not ask for vertex buffer use.
constexpr uint64_t kSrgb = Bits(F::eSampledImage | F::eColorAttachment | F::eTransferSrc | F::eTransferDst);
constexpr uint64_t kDepth = Bits(F::eDepthStencilAttachment);

constexpr uint32_t Vk(vk::Format format) {
    return static_cast<uint32_t>(format);
}

// data format, number format (0 Unorm, 1 Snorm, 4 Uint, 5 Sint, 7 Float, 9 Srgb).
constexpr std::array kSurfaceFormats{
    SurfaceFormatEntry{0, 0, Vk(vk::Format::eUndefined), 0},
    SurfaceFormatEntry{1, 0, Vk(vk::Format::eR8Unorm), kColor},
    SurfaceFormatEntry{1, 4, Vk(vk::Format::eR8Uint), kColor},
    SurfaceFormatEntry{2, 7, Vk(vk::Format::eR16Sfloat), kColor},
    SurfaceFormatEntry{3, 0, Vk(vk::Format::eR8G8Unorm), kColor},
    SurfaceFormatEntry{4, 4, Vk(vk::Format::eR32Uint), kColor},
    SurfaceFormatEntry{4, 7, Vk(vk::Format::eR32Sfloat), kColor},
    SurfaceFormatEntry{10, 0, Vk(vk::Format::eR8G8B8A8Unorm), kColor},
    SurfaceFormatEntry{10, 9, Vk(vk::Format::eR8G8B8A8Srgb), kSrgb},
    SurfaceFormatEntry{12, 7, Vk(vk::Format::eR16G16B16A16Sfloat), kColor},
    SurfaceFormatEntry{14, 7, Vk(vk::Format::eR32G32B32A32Sfloat), kColor},
    SurfaceFormatEntry{13, 7, Vk(vk::Format::eR32G32B32Sfloat), kVertex & ~Bits(F::eSampledImage)},
};

// z format (0 invalid, 1 Z16, 3 Z32 float), stencil format (0 invalid, 1 stencil 8).
constexpr std::array kDepthFormats{
    DepthFormatEntry{0, 0, Vk(vk::Format::eUndefined), kDepth},
    DepthFormatEntry{0, 1, Vk(vk::Format::eD32SfloatS8Uint), kDepth},
    DepthFormatEntry{1, 0, Vk(vk::Format::eD16Unorm), kDepth},
    DepthFormatEntry{1, 1, Vk(vk::Format::eD16UnormS8Uint), kDepth},
    DepthFormatEntry{3, 0, Vk(vk::Format::eD32Sfloat), kDepth},
    DepthFormatEntry{3, 1, Vk(vk::Format::eD32SfloatS8Uint), kDepth},
};

}  // namespace

// The span views an array with static storage, so it stays valid for the whole run.
std::span<const SurfaceFormatEntry> SurfaceFormats() {
    return kSurfaceFormats;
}

std::span<const DepthFormatEntry> DepthFormats() {
    return kDepthFormats;
}

}  // namespace Vulkan::LiverpoolToVK
