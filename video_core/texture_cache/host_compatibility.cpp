/*
 * Answers whether memory described in one Vulkan format may be read as another, and how much of
 * one image can be copied over another of the same memory. A constant array lists formats with
 * their class bits; a hash map filled from it on the first lookup serves every later one. The pair
 * test looks up both classes and compares their bits in one direction. The extent function first
 * demands equal memory layout and no depth surface, then uses the pair test for copies between
 * different formats.
 */
#include "video_core/texture_cache/host_compatibility.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "video_core/texture_cache/image_info.h"

namespace VideoCore {
namespace {

using Vf = vk::Format;
using Entry = std::pair<vk::Format, CompatibilityClass>;
using enum CompatibilityClass;

// Each format is listed once. The array length is written out by hand, so it has to change with
// the rows: too many rows do not compile, while too few leave value-initialised entries, Undefined
// with None, which the map ignores as duplicates of the first row.
constexpr std::array<Entry, 153> kFormatClasses{{
    {Vf::eUndefined, None},

    {Vf::eR32G32B32A32Uint, Bit128},
    {Vf::eR32G32B32A32Sint, Bit128},
    {Vf::eR32G32B32A32Sfloat, Bit128},
    {Vf::eR64G64Uint, Bit128},
    {Vf::eR64G64Sint, Bit128},
    {Vf::eR64G64Sfloat, Bit128},

    {Vf::eR4G4B4A4UnormPack16, Bit16},
    {Vf::eB4G4R4A4UnormPack16, Bit16},
    {Vf::eR5G6B5UnormPack16, Bit16},
    {Vf::eB5G6R5UnormPack16, Bit16},
    {Vf::eR5G5B5A1UnormPack16, Bit16},
    {Vf::eB5G5R5A1UnormPack16, Bit16},
    {Vf::eA1R5G5B5UnormPack16, Bit16},
    {Vf::eA4R4G4B4UnormPack16, Bit16},
    {Vf::eA4B4G4R4UnormPack16, Bit16},
    {Vf::eR8G8Unorm, Bit16},
    {Vf::eR8G8Snorm, Bit16},
    {Vf::eR8G8Uscaled, Bit16},
    {Vf::eR8G8Sscaled, Bit16},
    {Vf::eR8G8Uint, Bit16},
    {Vf::eR8G8Sint, Bit16},
    {Vf::eR8G8Srgb, Bit16},
    {Vf::eR16Unorm, Bit16},
    {Vf::eR16Snorm, Bit16},
    {Vf::eR16Uscaled, Bit16},
    {Vf::eR16Sscaled, Bit16},
    {Vf::eR16Uint, Bit16},
    {Vf::eR16Sint, Bit16},
    {Vf::eR16Sfloat, Bit16},
    {Vf::eR10X6UnormPack16, Bit16},
    {Vf::eR12X4UnormPack16, Bit16},

    {Vf::eR64G64B64Uint, Bit192},
    {Vf::eR64G64B64Sint, Bit192},
    {Vf::eR64G64B64Sfloat, Bit192},

    {Vf::eR8G8B8Unorm, Bit24},
    {Vf::eR8G8B8Snorm, Bit24},
    {Vf::eR8G8B8Uscaled, Bit24},
    {Vf::eR8G8B8Sscaled, Bit24},
    {Vf::eR8G8B8Uint, Bit24},
    {Vf::eR8G8B8Sint, Bit24},
    {Vf::eR8G8B8Srgb, Bit24},
    {Vf::eB8G8R8Unorm, Bit24},
    {Vf::eB8G8R8Snorm, Bit24},
    {Vf::eB8G8R8Uscaled, Bit24},
    {Vf::eB8G8R8Sscaled, Bit24},
    {Vf::eB8G8R8Uint, Bit24},
    {Vf::eB8G8R8Sint, Bit24},
    {Vf::eB8G8R8Srgb, Bit24},

    {Vf::eR64G64B64A64Uint, Bit256},
    {Vf::eR64G64B64A64Sint, Bit256},
    {Vf::eR64G64B64A64Sfloat, Bit256},

    {Vf::eR8G8B8A8Unorm, Bit32},
    {Vf::eR8G8B8A8Snorm, Bit32},
    {Vf::eR8G8B8A8Uscaled, Bit32},
    {Vf::eR8G8B8A8Sscaled, Bit32},
    {Vf::eR8G8B8A8Uint, Bit32},
    {Vf::eR8G8B8A8Sint, Bit32},
    {Vf::eR8G8B8A8Srgb, Bit32},
    {Vf::eB8G8R8A8Unorm, Bit32},
    {Vf::eB8G8R8A8Snorm, Bit32},
    {Vf::eB8G8R8A8Uscaled, Bit32},
    {Vf::eB8G8R8A8Sscaled, Bit32},
    {Vf::eB8G8R8A8Uint, Bit32},
    {Vf::eB8G8R8A8Sint, Bit32},
    {Vf::eB8G8R8A8Srgb, Bit32},
    {Vf::eA8B8G8R8UnormPack32, Bit32},
    {Vf::eA8B8G8R8SnormPack32, Bit32},
    {Vf::eA8B8G8R8UscaledPack32, Bit32},
    {Vf::eA8B8G8R8SscaledPack32, Bit32},
    {Vf::eA8B8G8R8UintPack32, Bit32},
    {Vf::eA8B8G8R8SintPack32, Bit32},
    {Vf::eA8B8G8R8SrgbPack32, Bit32},
    {Vf::eA2R10G10B10UnormPack32, Bit32},
    {Vf::eA2R10G10B10SnormPack32, Bit32},
    {Vf::eA2R10G10B10UscaledPack32, Bit32},
    {Vf::eA2R10G10B10SscaledPack32, Bit32},
    {Vf::eA2R10G10B10UintPack32, Bit32},
    {Vf::eA2R10G10B10SintPack32, Bit32},
    {Vf::eA2B10G10R10UnormPack32, Bit32},
    {Vf::eA2B10G10R10SnormPack32, Bit32},
    {Vf::eA2B10G10R10UscaledPack32, Bit32},
    {Vf::eA2B10G10R10SscaledPack32, Bit32},
    {Vf::eA2B10G10R10UintPack32, Bit32},
    {Vf::eA2B10G10R10SintPack32, Bit32},
    {Vf::eB10G11R11UfloatPack32, Bit32},
    {Vf::eE5B9G9R9UfloatPack32, Bit32},
    {Vf::eR16G16Unorm, Bit32},
    {Vf::eR16G16Snorm, Bit32},
    {Vf::eR16G16Uscaled, Bit32},
    {Vf::eR16G16Sscaled, Bit32},
    {Vf::eR16G16Uint, Bit32},
    {Vf::eR16G16Sint, Bit32},
    {Vf::eR16G16Sfloat, Bit32},
    {Vf::eR32Uint, Bit32},
    {Vf::eR32Sint, Bit32},
    {Vf::eR32Sfloat, Bit32},
    {Vf::eR10X6G10X6Unorm2Pack16, Bit32},
    {Vf::eR12X4G12X4Unorm2Pack16, Bit32},

    {Vf::eR16G16B16Unorm, Bit48},
    {Vf::eR16G16B16Snorm, Bit48},
    {Vf::eR16G16B16Uscaled, Bit48},
    {Vf::eR16G16B16Sscaled, Bit48},
    {Vf::eR16G16B16Uint, Bit48},
    {Vf::eR16G16B16Sint, Bit48},
    {Vf::eR16G16B16Sfloat, Bit48},

    {Vf::eR16G16B16A16Unorm, Bit64},
    {Vf::eR16G16B16A16Snorm, Bit64},
    {Vf::eR16G16B16A16Uscaled, Bit64},
    {Vf::eR16G16B16A16Sscaled, Bit64},
    {Vf::eR16G16B16A16Uint, Bit64},
    {Vf::eR16G16B16A16Sint, Bit64},
    {Vf::eR16G16B16A16Sfloat, Bit64},
    {Vf::eR32G32Uint, Bit64},
    {Vf::eR32G32Sint, Bit64},
    {Vf::eR32G32Sfloat, Bit64},
    {Vf::eR64Uint, Bit64},
    {Vf::eR64Sint, Bit64},
    {Vf::eR64Sfloat, Bit64},

    {Vf::eR4G4UnormPack8, Bit8},
    {Vf::eR8Unorm, Bit8},
    {Vf::eR8Snorm, Bit8},
    {Vf::eR8Uscaled, Bit8},
    {Vf::eR8Sscaled, Bit8},
    {Vf::eR8Uint, Bit8},
    {Vf::eR8Sint, Bit8},
    {Vf::eR8Srgb, Bit8},

    {Vf::eR32G32B32Uint, Bit96},
    {Vf::eR32G32B32Sint, Bit96},
    {Vf::eR32G32B32Sfloat, Bit96},

    {Vf::eBc1RgbUnormBlock, Bc1Rgb | Bit64},
    {Vf::eBc1RgbSrgbBlock, Bc1Rgb | Bit64},
    {Vf::eBc1RgbaUnormBlock, Bc1Rgba | Bit64},
    {Vf::eBc1RgbaSrgbBlock, Bc1Rgba | Bit64},
    {Vf::eBc2UnormBlock, Bc2 | Bit128},
    {Vf::eBc2SrgbBlock, Bc2 | Bit128},
    {Vf::eBc3UnormBlock, Bc3 | Bit128},
    {Vf::eBc3SrgbBlock, Bc3 | Bit128},
    {Vf::eBc4UnormBlock, Bc4 | Bit64},
    {Vf::eBc4SnormBlock, Bc4 | Bit64},
    {Vf::eBc5UnormBlock, Bc5 | Bit128},
    {Vf::eBc5SnormBlock, Bc5 | Bit128},
    {Vf::eBc6HUfloatBlock, Bc6h | Bit128},
    {Vf::eBc6HSfloatBlock, Bc6h | Bit128},
    {Vf::eBc7UnormBlock, Bc7 | Bit128},
    {Vf::eBc7SrgbBlock, Bc7 | Bit128},

    {Vf::eD16Unorm, D16},
    {Vf::eD16UnormS8Uint, D16S8},
    {Vf::eX8D24UnormPack32, X8D24},
    {Vf::eD24UnormS8Uint, D24S8},
    {Vf::eD32Sfloat, D32},
    {Vf::eD32SfloatS8Uint, D32S8},
    {Vf::eS8Uint, S8},
}};

// Built on first use rather than by a start-up initialiser, so that initialisers of other files may ask too.
const std::unordered_map<vk::Format, CompatibilityClass>& FormatTable() {
    // Initialisation of a function-local static runs once even when several threads arrive
    // together, and the map is only read afterwards, so lookups need no lock.
    static const std::unordered_map<vk::Format, CompatibilityClass> table = [] {
        std::unordered_map<vk::Format, CompatibilityClass> map;
        map.max_load_factor(1.0f);
        // Reserving for every row up front, with at most one entry per bucket on average, avoids
        // rehashing during the insert.
        map.reserve(kFormatClasses.size());
        map.insert(kFormatClasses.begin(), kFormatClasses.end());
        return map;
    }();
    return table;
}

}  // namespace

std::optional<CompatibilityClass> FormatClass(vk::Format format) {
    const auto& table = FormatTable();
    const auto it = table.find(format);
    // Missing from the table is different from the class None: Undefined is in the table and
    // yields None, an unlisted format yields no value.
    if (it == table.end())
        return std::nullopt;
    return it->second;
}

bool IsVulkanFormatCompatible(vk::Format a, vk::Format b) {
    // Equal formats are accepted before any lookup, so this holds even for a format outside the
    // table.
    if (a == b)
        return true;
    const auto class_a = FormatClass(a);
    const auto class_b = FormatClass(b);
    if (!class_a || !class_b)
        return false;
    // The request's bits must all be present in the image's class. An image in Bc1Rgba has 0x880
    // and a request in R16G16B16A16Uint 0x80: 0x80 & ~0x880 is 0, so it is accepted. Swapped,
    // 0x880 & ~0x80 leaves 0x800 and it is refused, so the order of the arguments matters.
    // Undefined as the request has no bits and is accepted by any format in the table.
    return (static_cast<uint32_t>(*class_b) & ~static_cast<uint32_t>(*class_a)) == 0;
}

std::optional<vk::Extent3D> GetAliasCopyExtent(const ImageInfo& src, const ImageInfo& dst) {
    // Of the property flags only these two must agree; the others may differ between the two
    // descriptions.
    constexpr uint32_t kLayoutProps = Pow2 | BlockCompressed;
    const bool same_layout = src.guest_address == dst.guest_address && src.bits_per_block == dst.bits_per_block &&
                             src.samples == dst.samples && src.type == dst.type && src.pitch == dst.pitch &&
                             src.tile_mode == dst.tile_mode && src.array_mode == dst.array_mode &&
                             src.bank_swizzle == dst.bank_swizzle && src.alt_tile == dst.alt_tile &&
                             (src.props & kLayoutProps) == (dst.props & kLayoutProps);
    if (!same_layout || src.IsDepth() || dst.IsDepth())
        return std::nullopt;
    const bool single_level = src.levels == 1 && dst.levels == 1;
    // With one format on both sides, the source may be larger than the destination in every
    // dimension, and the copy covers the whole destination. Layers are compared as well, but the
    // returned extent does not carry their count.
    if (src.format == dst.format && single_level && src.layers >= dst.layers && src.width >= dst.width &&
        src.height >= dst.height && src.depth >= dst.depth)
        return vk::Extent3D{dst.width, dst.height, dst.depth};
    const bool flat = src.layers == 1 && dst.layers == 1 && src.depth == 1 && dst.depth == 1;
    // Reached also with equal formats when the source is the shorter one. Width must match and
    // only the common rows are copied: a 1920x1080 source and a 1920x1088 destination give
    // 1920x1080x1. Testing the source alone for block coding is enough, since a block-compressed
    // destination carries a family bit that no uncompressed class has.
    if (!src.IsBlockCoded() && single_level && flat && src.width == dst.width &&
        IsVulkanFormatCompatible(src.format, dst.format))
        return vk::Extent3D{src.width, std::min(src.height, dst.height), 1};
    return std::nullopt;
}

}  // namespace VideoCore
