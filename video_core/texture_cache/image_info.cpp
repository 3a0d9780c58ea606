#include "video_core/texture_cache/image_info.h"

#include <algorithm>
#include <bit>

#include "common/assert.h"
#include "core/libraries/kernel/process.h"
#include "core/libraries/videoout/video_out.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/amdgpu/surface_regs.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_instance.h"

namespace VideoCore {
namespace {

constexpr uint32_t AlignUp(uint32_t value, uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Below 2 gives 1.
constexpr uint32_t NextPow2(uint32_t value) {
    return value < 2 ? 1 : std::bit_ceil(value);
}

// The 1D-tiled rule: 8x8 alignment, then the pitch grows by 8 until the slice of `thickness` micro tiles fills
// whole 256-byte units. Returns the bytes of one slice.
uint32_t Size1DTiled(uint32_t& pitch, uint32_t& height, uint32_t thickness, uint32_t bpp, uint32_t num_samples) {
    pitch = AlignUp(pitch, 8);
    height = AlignUp(height, 8);
    const auto slice_bytes = [&] {
        return static_cast<uint32_t>(uint64_t{pitch} * height * bpp * num_samples / 8);
    };
    uint32_t size = slice_bytes();
    while (uint64_t{size} * thickness % 256 != 0) {
        pitch += 8;
        size = slice_bytes();
    }
    return size;
}

// The linear-aligned rule: the pitch is aligned to 64 bytes (at least 8 elements) and grows until one slice of
// all samples is a whole number of max(64 elements, 256 bytes).
uint32_t SizeLinearAligned(uint32_t& pitch, uint32_t height, uint32_t bpp, uint32_t num_samples) {
    const uint32_t bytes = (bpp + 7) / 8;
    const uint32_t pitch_align = 64 / bytes < 9 ? 8 : 64 / bytes;
    const uint32_t unit = std::max(64u, 256 / bytes);
    pitch = AlignUp(pitch, pitch_align);
    while (uint64_t{pitch} * height * num_samples % unit != 0)
        pitch += pitch_align;
    return static_cast<uint32_t>((uint64_t{pitch} * height * num_samples * bpp + 7) / 8);
}

struct DisplayFormat {
    vk::Format format;
    uint32_t bits;
};

DisplayFormat ConvertPixelFormat(uint32_t pixel_format) {
    using Libraries::VideoOut::PixelFormat;
    switch (static_cast<PixelFormat>(pixel_format)) {
    case PixelFormat::A8R8G8B8Srgb:
    case PixelFormat::A8B8G8R8Srgb:
        return {vk::Format::eR8G8B8A8Srgb, 32};
    case PixelFormat::A2R10G10B10Srgb:
    case PixelFormat::A2R10G10B10:
    case PixelFormat::A2R10G10B10Bt2020Pq:
        return {vk::Format::eA2B10G10R10UnormPack32, 32};
    case PixelFormat::A16R16G16B16Float:
        // A legitimate display format of the console: four halves per pixel.
        return {vk::Format::eR16G16B16A16Sfloat, 64};
    }
    UNREACHABLE_MSG("Unknown format={}", pixel_format);
}

}  // namespace

uint32_t DescriptorLayers(const AmdGpu::Image& image) {
    if (image.GetType() == AmdGpu::ImageType::Color3D)
        return 1;
    uint32_t count = image.Depth();
    if (image.GetType() == AmdGpu::ImageType::Cube)
        count *= 6;
    if (image.Pow2Pad() && count >= 2)
        count = std::bit_ceil(count);
    return count;
}

MacroTileExtent GetMacroTileExtents(AmdGpu::TileMode tile_mode, uint32_t bpp, uint32_t num_samples, bool alt) {
    ASSERT(num_samples < 9);
    const uint32_t sample_index = std::bit_width(num_samples) - 1;
    const uint32_t mode_index = static_cast<uint32_t>(tile_mode);
    const uint32_t bpp_index = std::bit_width(bpp) - 4;
    // Element sizes outside 8..128 bits and modes outside the tables have no entry.
    ASSERT(num_samples != 0 && mode_index < 27 && bpp >= 8 && bpp_index < 5);
    const auto& table = alt ? macro_tile_extents_alt : macro_tile_extents;
    return table[sample_index][mode_index][bpp_index];
}

MacroTiledSize ImageSizeMacroTiled(uint32_t pitch, uint32_t height, uint32_t thickness, uint32_t bpp,
                                   uint32_t num_samples, AmdGpu::TileMode tile_mode, uint32_t mip_n, bool alt) {
    const MacroTileExtent extent = GetMacroTileExtents(tile_mode, bpp, num_samples, alt);
    ASSERT(extent.width != 0 && extent.height != 0);
    if (mip_n == 0 || (pitch >= extent.width && height >= extent.height)) {
        pitch = AlignUp(pitch, extent.width);
        height = AlignUp(height, extent.height);
        const auto size = static_cast<uint32_t>((uint64_t{bpp} * num_samples * pitch * height + 7) / 8);
        return {pitch, height, size};
    }
    // A level smaller than one macro tile is laid out 1D tiled.
    const uint32_t size = Size1DTiled(pitch, height, thickness, bpp, num_samples);
    return {pitch, height, size};
}

ImageInfo::ImageInfo(const Libraries::VideoOut::BufferAttributeGroup& group, uint64_t cpu_address) {
    const auto& attrib = group.attrib;
    const bool tiled = attrib.tiling_mode == 0;
    if (tiled)
        props |= Tiled;
    tile_mode = tiled ? AmdGpu::TileMode::Display2DThin : AmdGpu::TileMode::DisplayLinearAligned;
    array_mode = AmdGpu::GetArrayMode(tile_mode);
    const DisplayFormat display = ConvertPixelFormat(attrib.pixel_format);
    format = display.format;
    bits_per_block = display.bits;
    type = AmdGpu::ImageType::Color2D;
    width = attrib.width;
    height = attrib.height;
    pitch = tiled ? AlignUp(width, 128) : width;
    guest_address = cpu_address;
    UpdateSize();
}

void ImageInfo::UpdateSize() {
    ASSERT(levels <= mips.size());
    guest_size = 0;
    for (uint32_t m = 0; m < levels; ++m) {
        uint32_t pitch_m = pitch >> m;
        uint32_t height_m = height >> m;
        uint32_t depth_m = depth >> m;
        if (IsBlockCoded()) {
            pitch_m = (pitch_m + 3) / 4;
            height_m = (height_m + 3) / 4;
        }
        if (props & Pow2) {
            pitch_m = NextPow2(pitch_m);
            height_m = NextPow2(height_m);
            depth_m = NextPow2(depth_m);
        } else {
            pitch_m = std::max(pitch_m, 1u);
            height_m = std::max(height_m, 1u);
            depth_m = std::max(depth_m, 1u);
        }

        uint32_t slice_bytes = 0;
        const uint32_t thickness = AmdGpu::GetMicroTileThickness(array_mode);
        if (array_mode == AmdGpu::ArrayMode::ArrayLinearAligned) {
            slice_bytes = SizeLinearAligned(pitch_m, height_m, bits_per_block, guest_samples);
        } else if (array_mode == AmdGpu::ArrayMode::ArrayLinearGeneral) {
            UNREACHABLE_MSG("Unhandled array mode: ArrayLinearGeneral");
        } else if (AmdGpu::IsMacroTiled(array_mode)) {
            ASSERT(!IsBlockCoded());
            const MacroTiledSize sized = ImageSizeMacroTiled(pitch_m, height_m, thickness, bits_per_block,
                                                             guest_samples, tile_mode, m, alt_tile != 0);
            pitch_m = sized.pitch;
            height_m = sized.height;
            slice_bytes = sized.size;
            depth_m = AlignUp(depth_m, thickness);
        } else {
            slice_bytes = Size1DTiled(pitch_m, height_m, thickness, bits_per_block, guest_samples);
            depth_m = AlignUp(depth_m, thickness);
        }

        if (IsBlockCoded()) {
            pitch_m = std::max(4 * pitch_m, 32u);
            height_m = std::max(4 * height_m, 32u);
        }
        const auto size = static_cast<uint32_t>(uint64_t{depth_m} * layers * slice_bytes);
        mips[m] = {size, pitch_m, height_m, guest_size};
        guest_size += size;
    }
}

}  // namespace VideoCore

namespace AmdGpu {

std::uint32_t DepthBuffer::GetDepthSliceSize() const {
    ASSERT(GetZFormat() != ZFormat::Invalid);
    const uint32_t bytes = GetZFormat() == ZFormat::Z32Float ? 4 : 2;
    return (SliceTileMax() + 1) * 64 * bytes * NumSamples();
}

std::uint32_t Image::GetBankSwizzle() const {
    const TileMode mode = static_cast<TileMode>(TileModeIndex());
    if (GetDataFmt() == DataFormat::FormatInvalid || !AltTileMode() || !IsMacroTiled(GetArrayMode(mode)))
        return 0;
    const MacroTileMode macro = CalculateMacrotileMode(mode, NumBitsPerElement(GetDataFmt()), NumSamples());
    const uint32_t banks = GetAltNumBanks(macro);
    return (static_cast<uint32_t>(q[0]) >> 4) & (banks - 1);
}

}  // namespace AmdGpu
