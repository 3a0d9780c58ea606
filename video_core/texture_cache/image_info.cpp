/*
 * Turns the guest's descriptions of a surface (display attributes, colour and depth registers,
 * shader image descriptors) into one ImageInfo, and compares two such descriptions. The
 * constructors fill in format, extent and address first. The display and shader constructors then
 * run UpdateSize, which lays the levels out in guest memory, while the colour and depth
 * constructors size a single level from the registers. MipOf and SliceOf read that layout to find
 * where one surface starts inside another. Guest sizes are counted with guest_samples, which can
 * exceed the host's samples when no_msaa is set.
 */
#include "video_core/texture_cache/image_info.h"

#include <algorithm>
#include <bit>

#include "common/assert.h"
#include "core/libraries/kernel/process.h"
#include "shader_recompiler/info.h"
#include "video_core/amdgpu/resource.h"
#include "video_core/amdgpu/surface_regs.h"
#include "video_core/display_buffers.h"
#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/texture_cache/host_compatibility.h"

namespace VideoCore {
namespace {

// Rounds by division, so the alignment need not be a power of two, but it must not be zero.
// Example: 1366 aligned to 128 gives 1408.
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
        // The product is formed in 64 bits because it counts bits: 16384 x 16384 at 32 bpp is 2^33
        // bits, though its 2^30 bytes fit the result.
        return static_cast<uint32_t>(uint64_t{pitch} * height * bpp * num_samples / 8);
    };
    uint32_t size = slice_bytes();
    // Example: an 8x8 slice at 8 bpp, one sample and thickness 1 holds 64 bytes, so the pitch
    // grows to 16, 24 and then 32, where the slice reaches 256. Pitch and height are references,
    // so the caller gets the padded values back.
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
    // With 4-byte elements the alignment is 16 and the unit 64: a pitch of 100 at height 1 becomes
    // 112 and then 128, the first multiple of 64. With 16-byte elements 64 / bytes is only 4, so
    // the minimum of 8 applies.
    const uint32_t pitch_align = 64 / bytes < 9 ? 8 : 64 / bytes;
    const uint32_t unit = std::max(64u, 256 / bytes);
    pitch = AlignUp(pitch, pitch_align);
    while (uint64_t{pitch} * height * num_samples % unit != 0)
        pitch += pitch_align;
    return static_cast<uint32_t>((uint64_t{pitch} * height * num_samples * bpp + 7) / 8);
}

// The host image's dimensionality: arrays, cubes and multisampling are layers and samples of it.
AmdGpu::ImageType ImageTypeOf(AmdGpu::ImageType descriptor_type) {
    switch (descriptor_type) {
    case AmdGpu::ImageType::Cube:
    case AmdGpu::ImageType::Color2DArray:
    case AmdGpu::ImageType::Color2DMsaa:
    case AmdGpu::ImageType::Color2DMsaaArray:
        return AmdGpu::ImageType::Color2D;
    case AmdGpu::ImageType::Color1DArray:
        return AmdGpu::ImageType::Color1D;
    default:
        return descriptor_type;
    }
}

struct DisplayFormat {
    vk::Format format;
    uint32_t bits;
};

// Formats that share a case give the same result, so their differences in channel order or
// transfer function are not kept in the description. An unlisted value ends in the unreachable
// message.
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

// A volume keeps its slices in the depth field, so it counts as one layer. Cubes count six faces
// each before the padding is applied: two cubes give 12 layers, or 16 when the descriptor pads to
// powers of two. The order matters, since padding first could leave a count that is no power of
// two.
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
    // The tables are indexed by logarithms: 1, 2, 4 and 8 samples give 0 to 3, and 8 to 128 bits
    // give 0 to 4. Zero samples would wrap the index, which the second assertion catches before
    // the table is read.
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
    // Level 0 stays macro tiled however small it is; a later level falls back as soon as either
    // side is below the extent. With a 128x64 extent, 100x200 at level 0 becomes 128x256, but at
    // level 1 it takes the 1D path.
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

// A tiling_mode of 0 means tiled here. UpdateSize must come last, because it reads the tile and
// array modes, the pitch, the height and the bits per block set before it.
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

ImageInfo::ImageInfo(const AmdGpu::ColorBuffer& buffer, AmdGpu::CbDbExtent hint) {
    // Linear general surfaces are forced to index 31, so the test below sees them as untiled
    // together with index 8.
    const uint32_t tile_index = buffer.IsLinearGeneral() ? 31 : buffer.TileModeIndex();
    tile_mode = static_cast<AmdGpu::TileMode>(tile_index);
    if (tile_index != 8 && tile_index != 31)
        props |= Tiled;
    array_mode = AmdGpu::GetArrayMode(tile_mode);
    const AmdGpu::DataFormat data_format = buffer.GetDataFmt();
    format = Vulkan::LiverpoolToVK::SurfaceFormat(data_format, buffer.GetNumberFmt());
    guest_samples = buffer.NumSamples();
    samples = AmdGpu::no_msaa ? 1 : guest_samples;
    bits_per_block = AmdGpu::NumBitsPerBlock(data_format);
    type = AmdGpu::ImageType::Color2D;
    pitch = buffer.Pitch();
    // The slice size counts elements, so dividing it by the pitch recovers the padded height. The
    // hint replaces only the visible extent; a tiled surface's memory size still comes from the
    // registers.
    const uint32_t register_height = buffer.SliceSize() / pitch;
    width = hint.Valid() ? hint.Width() : pitch;
    height = hint.Valid() ? hint.Height() : register_height;
    layers = buffer.SliceMax() + 1;
    cmask_address = buffer.FastClear() ? buffer.CmaskAddress() : 0;
    fmask_address = buffer.Compression() ? buffer.FmaskAddress() : 0;
    guest_address = buffer.Address();

    // One level, sized from the registers.
    if (IsTiled()) {
        // Uses guest_samples and not samples: with no_msaa the host image has one sample, but the
        // guest surface still occupies memory for all of them.
        guest_size = static_cast<uint32_t>(uint64_t{buffer.SliceSize()} * (bits_per_block / 8) * guest_samples * layers);
        mips[0] = {guest_size, pitch, register_height, 0};
    } else {
        // The sizing helper changes the pitch it is given, so it works on a copy and the level
        // records the register pitch.
        uint32_t grown_pitch = pitch;
        const uint32_t slice_bytes = SizeLinearAligned(grown_pitch, height, bits_per_block, guest_samples);
        guest_size = static_cast<uint32_t>(uint64_t{slice_bytes} * layers);
        mips[0] = {guest_size, pitch, height, 0};
    }
    alt_tile = Libraries::Kernel::sceKernelIsNeoMode() && buffer.AltTileMode();
}

// write_buffer selects the write addresses or the read addresses, for depth and stencil together.
// The HTILE address is kept only while the tile surface is enabled; otherwise it is 0.
ImageInfo::ImageInfo(const AmdGpu::DepthBuffer& buffer, uint32_t num_slices, uint64_t htile_address_,
                     AmdGpu::CbDbExtent hint, bool write_buffer) {
    tile_mode = static_cast<AmdGpu::TileMode>(buffer.TileModeIndex());
    array_mode = AmdGpu::GetArrayMode(tile_mode);
    const auto z_format = buffer.GetZFormat();
    format = Vulkan::LiverpoolToVK::DepthFormat(z_format, buffer.GetStencilFormat());
    type = AmdGpu::ImageType::Color2D;
    props |= Tiled | Depth;
    if (buffer.GetStencilFormat() != AmdGpu::DepthBuffer::StencilFormat::Invalid)
        props |= Stencil;
    guest_samples = buffer.NumSamples();
    samples = AmdGpu::no_msaa ? 1 : guest_samples;
    bits_per_block = z_format == AmdGpu::DepthBuffer::ZFormat::Z32Float ? 32 : 16;
    width = hint.Valid() ? hint.Width() : buffer.Pitch();
    height = hint.Valid() ? hint.Height() : buffer.Height();
    pitch = buffer.Pitch();
    layers = num_slices;
    htile_address = buffer.TileSurfaceEnable() ? htile_address_ : 0;
    guest_address = write_buffer ? buffer.ZWriteAddress() : buffer.ZReadAddress();
    stencil_address = write_buffer ? buffer.StencilWriteAddress() : buffer.StencilReadAddress();
    stencil_size = pitch * height;
    // The slice size already includes the samples, so only the layers are multiplied in.
    guest_size = static_cast<uint32_t>(uint64_t{buffer.GetDepthSliceSize()} * layers);
    mips[0] = {guest_size, pitch, buffer.Height(), 0};
}

ImageInfo::ImageInfo(const AmdGpu::Image& image, const Shader::ImageResource& resource) {
    tile_mode = static_cast<AmdGpu::TileMode>(image.TileModeIndex());
    array_mode = AmdGpu::GetArrayMode(tile_mode);
    const AmdGpu::DataFormat data_format = image.GetDataFmt();
    format = Vulkan::LiverpoolToVK::SurfaceFormat(data_format, image.GetNumberFmt());
    if (resource.is_depth) {
        // Only the host format is promoted; bits_per_block below still comes from the descriptor's
        // data format, which describes the guest's layout.
        format = Vulkan::LiverpoolToVK::PromoteFormatToDepth(format);
        props |= Depth;
    }
    const AmdGpu::ImageType descriptor_type = image.GetType();
    type = ImageTypeOf(descriptor_type);
    if (type == AmdGpu::ImageType::Color3D)
        props |= Volume;
    if (image.TileModeIndex() != 8 && image.TileModeIndex() != 31)
        props |= Tiled;
    if (image.Pow2Pad())
        props |= Pow2;
    if (AmdGpu::IsBlockCompressed(data_format))
        props |= BlockCompressed;
    width = image.Width();
    height = image.Height();
    depth = type == AmdGpu::ImageType::Color3D ? image.Depth() : 1;
    pitch = image.Pitch();
    // A multisampled descriptor has a single level, so its LastLevel is not read as a level count.
    levels = image.IsMsaa() ? 1 : image.LastLevel() + 1;
    layers = DescriptorLayers(image);
    guest_samples = image.NumSamples();
    samples = AmdGpu::no_msaa ? 1 : guest_samples;
    bits_per_block = AmdGpu::NumBitsPerBlock(data_format);
    bank_swizzle = static_cast<uint8_t>(image.GetBankSwizzle());
    guest_address = image.Address();
    // The alternate tile bit counts only in Neo mode; otherwise the standard macro tile extents
    // are used.
    alt_tile = Libraries::Kernel::sceKernelIsNeoMode() && image.AltTileMode();
    UpdateSize();
}

// Lays the levels out one after another, each holding all its layers and depth slices. Example, 1D
// tiled with thickness 1, 64-bit blocks, 64x64 texels and one layer: level 0 is 16x16 blocks, 2048
// bytes at offset 0; level 1 is 8x8 blocks, 512 bytes at 2048; level 2 is 4x4 blocks padded to
// 8x8, 512 bytes at 2560.
void ImageInfo::UpdateSize() {
    ASSERT(levels <= mips.size());
    guest_size = 0;
    for (uint32_t m = 0; m < levels; ++m) {
        uint32_t pitch_m = pitch >> m;
        uint32_t height_m = height >> m;
        uint32_t depth_m = depth >> m;
        // From here to the conversion back, pitch and height are in blocks, rounded up: 10 texels
        // take 3 blocks. This precedes the power-of-two step, so it is the block counts that are
        // padded.
        if (IsBlockCoded()) {
            pitch_m = (pitch_m + 3) / 4;
            height_m = (height_m + 3) / 4;
        }
        if (props & Pow2) {
            pitch_m = NextPow2(pitch_m);
            height_m = NextPow2(height_m);
            depth_m = NextPow2(depth_m);
        } else {
            // Small levels can shift down to zero, and a zero extent would give the level no
            // bytes.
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
            // Thick tiles hold several depth slices, so the depth is filled up to whole tiles:
            // with thickness 4, a depth of 5 takes 8 slices.
            depth_m = AlignUp(depth_m, thickness);
        } else {
            slice_bytes = Size1DTiled(pitch_m, height_m, thickness, bits_per_block, guest_samples);
            depth_m = AlignUp(depth_m, thickness);
        }

        if (IsBlockCoded()) {
            // Converts back to texels for the record, at least 32 each way. The byte size was
            // computed from blocks already, so this minimum does not change it.
            pitch_m = std::max(4 * pitch_m, 32u);
            height_m = std::max(4 * height_m, 32u);
        }
        const auto size = static_cast<uint32_t>(uint64_t{depth_m} * layers * slice_bytes);
        // guest_size still holds the sum of the earlier levels here, which is this level's offset;
        // it must be stored before the addition.
        mips[m] = {size, pitch_m, height_m, guest_size};
        guest_size += size;
    }
}

namespace {

// Asks in both directions, so the order of the two formats does not matter.
bool FormatsCompatible(vk::Format a, vk::Format b) {
    return IsVulkanFormatCompatible(a, b) || IsVulkanFormatCompatible(b, a);
}

// A description's extent in blocks for block-compressed formats, at least 1.
uint32_t InBlocks(uint32_t texels, bool block_coded) {
    return std::max(block_coded ? texels >> 2 : texels, 1u);
}

}  // namespace

// Returns the level of `image` at which this single-level surface starts, or -1. The start address
// picks the level; pitch, extent and type must then agree with it.
int ImageInfo::MipOf(const ImageInfo& image) const {
    if (!FormatsCompatible(format, image.format) || samples != image.samples ||
        bits_per_block != image.bits_per_block || array_mode != image.array_mode || levels != 1 ||
        image.levels < 1) {
        return -1;
    }
    for (uint32_t m = 0; m < image.levels && m < image.mips.size(); ++m) {
        const MipInfo& mip = image.mips[m];
        const uint64_t start = image.guest_address + mip.offset;
        if (guest_address < start || guest_address >= start + mip.size)
            continue;
        // A level holds its layers back to back, so the start must fall on a layer boundary: with
        // four layers in 2048 bytes, offsets 0, 512, 1024 and 1536 qualify. A volume counts as one
        // layer, so only the level's very start does.
        const uint64_t slice = image.layers == 0 ? 0 : mip.size / image.layers;
        if (slice == 0 || (guest_address - start) % slice != 0)
            continue;
        if ((IsBlockCoded() ? pitch >> 2 : pitch) != (image.IsBlockCoded() ? mip.pitch >> 2 : mip.pitch))
            continue;
        // Two extra shifts turn texels into blocks, which lets an uncompressed surface match a
        // compressed one with equal bits per block: level 1 of a 64-wide compressed image is 64 >>
        // 3 = 8, the width of an 8-texel surface.
        const uint32_t image_shift = m + (image.IsBlockCoded() ? 2 : 0);
        if (InBlocks(width, IsBlockCoded()) != std::max(image.width >> image_shift, 1u) ||
            InBlocks(height, IsBlockCoded()) != std::max(image.height >> image_shift, 1u)) {
            return -1;
        }
        // A 2D array may stand for a whole volume level when its layers equal the depth there:
        // depth 8 at level 1 needs 4 layers.
        if (image.type == AmdGpu::ImageType::Color3D && type == AmdGpu::ImageType::Color2D)
            return layers == std::max(image.depth >> m, 1u) ? static_cast<int>(m) : -1;
        return type == image.type ? static_cast<int>(m) : -1;
    }
    return -1;
}

// Returns this surface's position from the start of the given level, in steps of its own
// guest_size, or -1. Unlike MipOf, it does not compare array modes, and the caller chooses the
// level.
int ImageInfo::SliceOf(const ImageInfo& image, int mip) const {
    if (mip < 0 || static_cast<uint32_t>(mip) >= image.mips.size())
        return -1;
    if (!FormatsCompatible(format, image.format) || samples != image.samples ||
        bits_per_block != image.bits_per_block || type != image.type) {
        return -1;
    }
    const MipInfo& level = image.mips[mip];
    const uint32_t image_shift = mip + (image.IsBlockCoded() ? 2 : 0);
    if (InBlocks(width, IsBlockCoded()) != std::max(image.width >> image_shift, 1u) ||
        InBlocks(height, IsBlockCoded()) != std::max(image.height >> image_shift, 1u) ||
        InBlocks(pitch, IsBlockCoded()) != InBlocks(level.pitch, image.IsBlockCoded())) {
        return -1;
    }
    const uint64_t slice = image.layers == 0 ? 0 : level.size / image.layers;
    // The zero checks matter because both values are divisors; the size must also cover whole
    // layers of the level.
    if (slice == 0 || guest_size % slice != 0 || guest_size == 0)
        return -1;
    const uint64_t start = image.guest_address + level.offset;
    if (guest_address < start)
        return -1;
    const uint64_t offset = guest_address - start;
    // Example: a surface of 512 bytes that starts 1024 bytes into the level gives 2; a start at
    // 768 gives -1.
    return offset % guest_size == 0 ? static_cast<int>(offset / guest_size) : -1;
}

}  // namespace VideoCore

namespace AmdGpu {

// SliceTileMax is one less than the number of 8x8 tiles, each 64 pixels. Example: 32639 with
// Z32Float and one sample gives 32640 * 64 * 4 = 8355840 bytes. Formats other than Z32Float count
// 2 bytes.
std::uint32_t DepthBuffer::GetDepthSliceSize() const {
    ASSERT(GetZFormat() != ZFormat::Invalid);
    const uint32_t bytes = GetZFormat() == ZFormat::Z32Float ? 4 : 2;
    return (SliceTileMax() + 1) * 64 * bytes * NumSamples();
}

// Zero unless the descriptor has a valid format, the alternate tile bit and a macro-tiled mode.
// Otherwise it takes the bits of the first descriptor word from bit 4 up; the mask relies on a
// power-of-two bank count, so 8 banks keep bits 4 to 6.
std::uint32_t Image::GetBankSwizzle() const {
    const TileMode mode = static_cast<TileMode>(TileModeIndex());
    if (GetDataFmt() == DataFormat::FormatInvalid || !AltTileMode() || !IsMacroTiled(GetArrayMode(mode)))
        return 0;
    const MacroTileMode macro = CalculateMacrotileMode(mode, NumBitsPerElement(GetDataFmt()), NumSamples());
    const uint32_t banks = GetAltNumBanks(macro);
    return (static_cast<uint32_t>(q[0]) >> 4) & (banks - 1);
}

}  // namespace AmdGpu
