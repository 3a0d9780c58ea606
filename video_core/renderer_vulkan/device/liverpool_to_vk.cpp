/*
 * Translates guest surface, depth, swizzle and sample-count codes into Vulkan values. The surface
 * rows are the single source: at compile time they are spread into a flat array indexed by data
 * and number format, so a translation costs one bounds check and one load, while the rows
 * themselves are also handed out as a span together with the features each format needs. Depth
 * pairs are few and are searched in order. Unknown surface pairs yield Undefined, whereas unknown
 * depth, swizzle or sample codes are treated as broken invariants. All tables are constant, so no
 * call depends on an earlier one.
 */
#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"

#include <algorithm>
#include <array>
#include <bit>

#include "common/assert.h"

namespace Vulkan::LiverpoolToVK {
namespace {

using D = AmdGpu::DataFormat;
using N = AmdGpu::NumberFormat;
using F = vk::FormatFeatureFlagBits2;
using Vf = vk::Format;

// Unwraps the typed flags into the plain 64-bit integer that the table rows store.
constexpr uint64_t Bits(vk::FormatFeatureFlags2 flags) {
    return static_cast<uint64_t>(static_cast<vk::FormatFeatureFlags2::MaskType>(flags));
}

// What the device must offer for a row's Vulkan format.
constexpr uint64_t kTransfer = Bits(F::eTransferSrc | F::eTransferDst);
// The sets build on one another: kSampled is within kSrgb, kSrgb within kPacked, and kPacked
// within kFull. Adding a bit to an inner set therefore demands it from the rows of every wider set
// too.
constexpr uint64_t kSampled = Bits(F::eSampledImage) | kTransfer;
// A side branch for formats that are sampled or fetched as vertices but need not be rendered to or
// stored to, such as the three-component 32-bit ones.
constexpr uint64_t kVertex = kSampled | Bits(F::eVertexBuffer);
// Adds rendering but no storage access, so the sRGB rows do not demand storage support from the
// device.
constexpr uint64_t kSrgb = kSampled | Bits(F::eColorAttachment);
// The two without-format bits let shaders load from and store to an image whose format is not
// declared in the shader.
constexpr uint64_t kPacked = kSrgb | Bits(F::eStorageImage | F::eStorageReadWithoutFormat |
                                          F::eStorageWriteWithoutFormat);
// The only difference from kPacked is vertex fetch, which the 16-bit packed colour rows do not
// demand.
constexpr uint64_t kFull = kPacked | Bits(F::eVertexBuffer);
// Stands alone: depth rows demand neither sampling nor transfer bits.
constexpr uint64_t kDepth = Bits(F::eDepthStencilAttachment);

// Stores the enumerators as raw numbers, which lets the row serve as a table index without further
// conversion of its types.
constexpr SurfaceFormatEntry Row(D data, N number, Vf format, uint64_t flags) {
    return {static_cast<uint32_t>(data), static_cast<uint32_t>(number), static_cast<uint32_t>(format), flags};
}

// Row order has no effect on lookups, but each pair of data and number format may appear only
// once. A pair with no row translates to Undefined: Uscaled, for example, is listed only under the
// invalid format, so every real data format with it has no translation. Different pairs may share
// a Vulkan format, as Snorm and SnormNz do for 16_16_16_16. For BC6 the number format picks the
// unsigned (Unorm) or signed (Snorm) half-float variant.
constexpr std::array kSurfaceFormats{
    // The invalid format has no Vulkan format whatever its number format.
    Row(D::FormatInvalid, N::Unorm, Vf::eUndefined, kFull),
    Row(D::FormatInvalid, N::Snorm, Vf::eUndefined, kFull),
    Row(D::FormatInvalid, N::Uscaled, Vf::eUndefined, kVertex),
    Row(D::FormatInvalid, N::Sscaled, Vf::eUndefined, kVertex),
    Row(D::FormatInvalid, N::Uint, Vf::eUndefined, kFull),
    Row(D::FormatInvalid, N::Sint, Vf::eUndefined, kFull),
    Row(D::FormatInvalid, N::SnormNz, Vf::eUndefined, kVertex),
    Row(D::FormatInvalid, N::Float, Vf::eUndefined, kFull),
    Row(D::FormatInvalid, N::Srgb, Vf::eUndefined, kSrgb),
    Row(D::FormatInvalid, N::Ubnorm, Vf::eUndefined, kSampled),
    Row(D::FormatInvalid, N::UbnormNz, Vf::eUndefined, kSampled),
    Row(D::FormatInvalid, N::Ubint, Vf::eUndefined, kSampled),
    Row(D::FormatInvalid, N::Unscaled, Vf::eUndefined, kSampled),

    Row(D::Format8, N::Unorm, Vf::eR8Unorm, kFull),
    Row(D::Format8, N::Snorm, Vf::eR8Snorm, kFull),
    Row(D::Format8, N::Uint, Vf::eR8Uint, kFull),
    Row(D::Format8, N::Sint, Vf::eR8Sint, kFull),
    Row(D::Format8, N::Srgb, Vf::eR8Srgb, kSrgb),

    Row(D::Format16, N::Unorm, Vf::eR16Unorm, kFull),
    Row(D::Format16, N::Snorm, Vf::eR16Snorm, kFull),
    Row(D::Format16, N::Uint, Vf::eR16Uint, kFull),
    Row(D::Format16, N::Sint, Vf::eR16Sint, kFull),
    Row(D::Format16, N::Float, Vf::eR16Sfloat, kFull),

    Row(D::Format8_8, N::Unorm, Vf::eR8G8Unorm, kFull),
    Row(D::Format8_8, N::Snorm, Vf::eR8G8Snorm, kFull),
    Row(D::Format8_8, N::Uint, Vf::eR8G8Uint, kFull),
    Row(D::Format8_8, N::Sint, Vf::eR8G8Sint, kFull),
    Row(D::Format8_8, N::Srgb, Vf::eR8G8Srgb, kSrgb),

    Row(D::Format32, N::Uint, Vf::eR32Uint, kFull),
    Row(D::Format32, N::Sint, Vf::eR32Sint, kFull),
    Row(D::Format32, N::Float, Vf::eR32Sfloat, kFull),

    Row(D::Format16_16, N::Unorm, Vf::eR16G16Unorm, kFull),
    Row(D::Format16_16, N::Snorm, Vf::eR16G16Snorm, kFull),
    Row(D::Format16_16, N::Uint, Vf::eR16G16Uint, kFull),
    Row(D::Format16_16, N::Sint, Vf::eR16G16Sint, kFull),
    Row(D::Format16_16, N::Float, Vf::eR16G16Sfloat, kFull),

    Row(D::Format10_11_11, N::Float, Vf::eB10G11R11UfloatPack32, kFull),

    Row(D::Format2_10_10_10, N::Unorm, Vf::eA2B10G10R10UnormPack32, kFull),
    Row(D::Format2_10_10_10, N::Snorm, Vf::eA2B10G10R10SnormPack32, kFull),
    Row(D::Format2_10_10_10, N::Uint, Vf::eA2B10G10R10UintPack32, kFull),
    Row(D::Format2_10_10_10, N::Sint, Vf::eA2B10G10R10SintPack32, kFull),

    Row(D::Format8_8_8_8, N::Unorm, Vf::eR8G8B8A8Unorm, kFull),
    Row(D::Format8_8_8_8, N::Snorm, Vf::eR8G8B8A8Snorm, kFull),
    Row(D::Format8_8_8_8, N::Uint, Vf::eR8G8B8A8Uint, kFull),
    Row(D::Format8_8_8_8, N::Sint, Vf::eR8G8B8A8Sint, kFull),
    Row(D::Format8_8_8_8, N::Srgb, Vf::eR8G8B8A8Srgb, kSrgb),

    Row(D::Format32_32, N::Uint, Vf::eR32G32Uint, kFull),
    Row(D::Format32_32, N::Sint, Vf::eR32G32Sint, kFull),
    Row(D::Format32_32, N::Float, Vf::eR32G32Sfloat, kFull),

    Row(D::Format16_16_16_16, N::Unorm, Vf::eR16G16B16A16Unorm, kFull),
    Row(D::Format16_16_16_16, N::Snorm, Vf::eR16G16B16A16Snorm, kFull),
    Row(D::Format16_16_16_16, N::Uint, Vf::eR16G16B16A16Uint, kFull),
    Row(D::Format16_16_16_16, N::Sint, Vf::eR16G16B16A16Sint, kFull),
    Row(D::Format16_16_16_16, N::SnormNz, Vf::eR16G16B16A16Snorm, kVertex),
    Row(D::Format16_16_16_16, N::Float, Vf::eR16G16B16A16Sfloat, kFull),

    Row(D::Format32_32_32, N::Uint, Vf::eR32G32B32Uint, kVertex),
    Row(D::Format32_32_32, N::Sint, Vf::eR32G32B32Sint, kVertex),
    Row(D::Format32_32_32, N::Float, Vf::eR32G32B32Sfloat, kVertex),

    Row(D::Format32_32_32_32, N::Uint, Vf::eR32G32B32A32Uint, kFull),
    Row(D::Format32_32_32_32, N::Sint, Vf::eR32G32B32A32Sint, kFull),
    Row(D::Format32_32_32_32, N::Float, Vf::eR32G32B32A32Sfloat, kFull),

    Row(D::Format5_6_5, N::Unorm, Vf::eR5G6B5UnormPack16, kPacked),
    Row(D::Format1_5_5_5, N::Unorm, Vf::eA1R5G5B5UnormPack16, kPacked),
    Row(D::Format5_5_5_1, N::Unorm, Vf::eR5G5B5A1UnormPack16, kPacked),
    Row(D::Format4_4_4_4, N::Unorm, Vf::eB4G4R4A4UnormPack16, kPacked),
    Row(D::Format5_9_9_9, N::Float, Vf::eE5B9G9R9UfloatPack32, kSampled),

    Row(D::FormatBc1, N::Unorm, Vf::eBc1RgbaUnormBlock, kSampled),
    Row(D::FormatBc1, N::Srgb, Vf::eBc1RgbaSrgbBlock, kSampled),
    Row(D::FormatBc2, N::Unorm, Vf::eBc2UnormBlock, kSampled),
    Row(D::FormatBc2, N::Srgb, Vf::eBc2SrgbBlock, kSampled),
    Row(D::FormatBc3, N::Unorm, Vf::eBc3UnormBlock, kSampled),
    Row(D::FormatBc3, N::Srgb, Vf::eBc3SrgbBlock, kSampled),
    Row(D::FormatBc4, N::Unorm, Vf::eBc4UnormBlock, kSampled),
    Row(D::FormatBc4, N::Snorm, Vf::eBc4SnormBlock, kSampled),
    Row(D::FormatBc5, N::Unorm, Vf::eBc5UnormBlock, kSampled),
    Row(D::FormatBc5, N::Snorm, Vf::eBc5SnormBlock, kSampled),
    Row(D::FormatBc6, N::Unorm, Vf::eBc6HUfloatBlock, kSampled),
    Row(D::FormatBc6, N::Snorm, Vf::eBc6HSfloatBlock, kSampled),
    Row(D::FormatBc7, N::Unorm, Vf::eBc7UnormBlock, kSampled),
    Row(D::FormatBc7, N::Srgb, Vf::eBc7SrgbBlock, kSampled),
};
// Catches a row lost or added by accident; a deliberate change has to update this number and the
// count stated in the header.
static_assert(kSurfaceFormats.size() == 80);

// Every row gets the same feature demand, including the one whose format is Undefined, so a reader
// of the rows has to look at the format before the flags.
constexpr DepthFormatEntry DepthRow(AmdGpu::DepthBuffer::ZFormat z, AmdGpu::DepthBuffer::StencilFormat stencil,
                                    Vf format) {
    return {static_cast<uint32_t>(z), static_cast<uint32_t>(stencil), static_cast<uint32_t>(format), kDepth};
}

using Z = AmdGpu::DepthBuffer::ZFormat;
using S = AmdGpu::DepthBuffer::StencilFormat;
// The rows cover each combination of the three depth codes and two stencil codes used here, 3 x 2
// = 6. Stencil-only and 32-bit float depth with stencil give the same host format, so the guest
// pair cannot be recovered from the result.
constexpr std::array kDepthFormats{
    DepthRow(Z::Invalid, S::Invalid, Vf::eUndefined),
    // A stencil-only surface still needs a depth aspect on the host.
    DepthRow(Z::Invalid, S::Stencil8, Vf::eD32SfloatS8Uint),
    DepthRow(Z::Z16, S::Invalid, Vf::eD16Unorm),
    DepthRow(Z::Z16, S::Stencil8, Vf::eD16UnormS8Uint),
    DepthRow(Z::Z32Float, S::Invalid, Vf::eD32Sfloat),
    DepthRow(Z::Z32Float, S::Stencil8, Vf::eD32SfloatS8Uint),
};

// One load per translation: (data format, number format) indexes the Vulkan format directly.
constexpr uint32_t kDataFormats = 64;
// 64 data formats times 16 number formats give 1024 entries, a size the bounds check in
// TrySurfaceFormat relies on.
constexpr uint32_t kNumberFormats = 16;
// Unique only while number_format stays below 16. Beyond that it runs into the next data format:
// (1, 16) and (2, 0) both give 32. Callers must check both ranges first.
constexpr uint32_t TableIndex(uint32_t data_format, uint32_t number_format) {
    return data_format * kNumberFormats + number_format;
}

// Entries start as zero, which is vk::Format::eUndefined, so pairs without a row need no marking.
// The flag carries the duplicate check out of the builder to the static_assert.
struct SurfaceFormatTable {
    std::array<vk::Format, kDataFormats * kNumberFormats> formats{};
    bool rows_distinct = true;
};

constexpr SurfaceFormatTable BuildSurfaceFormatTable() {
    SurfaceFormatTable table;
    // Occupancy is tracked apart from the formats because the invalid rows store Undefined, which
    // looks the same as an empty entry.
    std::array<bool, kDataFormats * kNumberFormats> taken{};
    for (const SurfaceFormatEntry& row : kSurfaceFormats) {
        // The builder runs at compile time, where an index past the array's end is not a constant
        // expression, so such a row stops the build.
        const uint32_t index = TableIndex(row.data_format, row.number_format);
        // Once false it stays false, so a single repeated pair anywhere in the rows is enough to
        // fail the assertion.
        table.rows_distinct = table.rows_distinct && !taken[index];
        taken[index] = true;
        table.formats[index] = static_cast<vk::Format>(row.vk_format);
    }
    return table;
}

constexpr SurfaceFormatTable kSurfaceFormatTable = BuildSurfaceFormatTable();
// Without this, the later of two rows with the same pair would silently replace the earlier one in
// the array.
static_assert(kSurfaceFormatTable.rows_distinct, "two surface-format rows share a format pair");

}  // namespace

// The span points at constant data with static storage, so it stays valid for the whole run and
// may be kept.
std::span<const SurfaceFormatEntry> SurfaceFormats() {
    return kSurfaceFormats;
}

std::span<const DepthFormatEntry> DepthFormats() {
    return kDepthFormats;
}

vk::Format TrySurfaceFormat(AmdGpu::DataFormat data_format, AmdGpu::NumberFormat number_format) {
    const auto data = static_cast<uint32_t>(data_format);
    const auto number = static_cast<uint32_t>(number_format);
    // The codes can hold any number, so both are checked before indexing. Out-of-range codes and
    // pairs without a row give the same answer, and the caller cannot tell them apart.
    if (data >= kDataFormats || number >= kNumberFormats)
        return vk::Format::eUndefined;
    return kSurfaceFormatTable.formats[TableIndex(data, number)];
}

vk::Format SurfaceFormat(AmdGpu::DataFormat data_format, AmdGpu::NumberFormat number_format) {
    const vk::Format format = TrySurfaceFormat(data_format, number_format);
    // The invalid data format is left out of the error because Undefined is its expected
    // translation. Format8 with Float, on the other hand, has no row, so it logs both codes and
    // still returns Undefined.
    if (format == vk::Format::eUndefined && data_format != AmdGpu::DataFormat::FormatInvalid)
        LOG_ERROR("Render.Vulkan", "Unknown data_format={} and num_format={}", static_cast<uint32_t>(data_format),
                  static_cast<uint32_t>(number_format));
    return format;
}

vk::Format DepthFormat(AmdGpu::DepthBuffer::ZFormat z_format, AmdGpu::DepthBuffer::StencilFormat stencil_format) {
    // Undefined can be a proper result here: the pair with neither depth nor stencil matches the
    // first row and returns it without reaching the assertion.
    for (const DepthFormatEntry& row : kDepthFormats) {
        if (row.z_format == static_cast<uint32_t>(z_format) && row.stencil_format == static_cast<uint32_t>(stencil_format))
            return static_cast<vk::Format>(row.vk_format);
    }
    ASSERT_MSG(false, "Unknown z_format={} and stencil_format={}", static_cast<uint32_t>(z_format),
               static_cast<uint32_t>(stencil_format));
    return vk::Format::eUndefined;
}

vk::Format PromoteFormatToDepth(vk::Format format) {
    switch (format) {
    case vk::Format::eR16Unorm:
        return vk::Format::eD16Unorm;
    // Both 32-bit formats go to the 32-bit float depth and the 16-bit one to 16-bit depth, so the
    // width of a texel is kept.
    case vk::Format::eR32Uint:
    case vk::Format::eR32Sfloat:
        return vk::Format::eD32Sfloat;
    default:
        UNREACHABLE_MSG("Unexpected depth format {}", vk::to_string(format));
    }
}

vk::ComponentSwizzle ComponentSwizzle(AmdGpu::CompSwizzle swizzle) {
    using C = AmdGpu::CompSwizzle;
    switch (swizzle) {
    case C::Zero:
        return vk::ComponentSwizzle::eZero;
    case C::One:
        return vk::ComponentSwizzle::eOne;
    case C::Red:
        return vk::ComponentSwizzle::eR;
    case C::Green:
        return vk::ComponentSwizzle::eG;
    case C::Blue:
        return vk::ComponentSwizzle::eB;
    case C::Alpha:
        return vk::ComponentSwizzle::eA;
    }
    // The switch has no default, so a raw code that matches none of the six enumerators falls out
    // of it and ends here.
    UNREACHABLE_MSG("Unknown component swizzle {}", static_cast<uint32_t>(swizzle));
}

// Each output channel is translated separately, so a single unknown code in any of the four is
// enough to stop the process.
vk::ComponentMapping ComponentMapping(AmdGpu::CompMapping mapping) {
    return {ComponentSwizzle(mapping.r), ComponentSwizzle(mapping.g), ComponentSwizzle(mapping.b),
            ComponentSwizzle(mapping.a)};
}

// NumSamples relies on the cases for 2, 4, 8 and 16. Its starting clamp must match the highest
// case here, or it would reach the default branch.
vk::SampleCountFlagBits RawNumSamples(uint32_t num_samples) {
    switch (num_samples) {
    case 1:
        return vk::SampleCountFlagBits::e1;
    case 2:
        return vk::SampleCountFlagBits::e2;
    case 4:
        return vk::SampleCountFlagBits::e4;
    case 8:
        return vk::SampleCountFlagBits::e8;
    case 16:
        return vk::SampleCountFlagBits::e16;
    default:
        UNREACHABLE_MSG("Unknown samples count = {}", num_samples);
    }
}

// Takes any count, unlike RawNumSamples. For 6 samples the search starts at 4; if the device
// supports only 1 and 2, it tries 4, then 2, and returns 2. A count of 32 is clamped to 16 first,
// and 0 stays 0, skips the loop and yields one sample.
vk::SampleCountFlagBits NumSamples(uint32_t num_samples, vk::SampleCountFlags supported) {
    // A count that is no sample-count bit starts from the power of two below it.
    for (uint32_t count = std::min(std::bit_floor(num_samples), 16u); count >= 2; count /= 2) {
        if (supported & RawNumSamples(count))
            return RawNumSamples(count);
    }
    // One sample is returned without looking at the supported mask, so the function has an answer
    // even for an empty mask.
    return vk::SampleCountFlagBits::e1;
}

}  // namespace Vulkan::LiverpoolToVK
