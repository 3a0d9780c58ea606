/*
 * Checks the numbers ImageInfo derives for a guest surface: tile mode, pitch, level sizes and
 * offsets, layers, samples and addresses. The tests feed it from each kind of source in turn,
 * namely fields set by hand, display buffer attributes, image descriptors, and colour and depth
 * target registers, then compare against sizes worked out in advance. Table-driven tests loop over
 * cases under a SCOPED_TRACE, so a failure names its row. Later tests place one description inside
 * another through MipOf and SliceOf, and the death tests pin down the inputs that end the process
 * instead of giving a size.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/videoout/video_out.h"
#include "shader_recompiler/info.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "tests/video_core/texture_cache/descriptors.h"
#include "tests/video_core/texture_cache/image_description.h"
#include "video_core/texture_cache/image_info.h"

namespace {

using TextureCacheTest::Describe;
using TextureCacheTest::Descriptor;
using TextureCacheTest::NoMsaa;

using AmdGpu::TileMode;
using VideoCore::ImageInfo;
using VideoCore::MipInfo;

// Expected layout of one level. Pitch and height are in texels even for block formats, size and
// offset are in bytes, and offset counts from the start of level 0.
struct Mip {
    uint32_t pitch, height, size, offset;
};

// Input for UpdateSize followed by the levels it should produce. The rows are positional
// aggregates, so the order of these fields is the order of the numbers in the table; moving one
// silently changes what the rows mean.
struct SizeCase {
    std::string name;
    TileMode tile_mode;
    uint32_t bits_per_block;
    uint32_t props;
    uint32_t width, height, depth, pitch;
    uint32_t levels, layers, guest_samples;
    std::vector<Mip> mips;
};

// Overloads the imported Describe by its parameter. It fills the fields directly and passes by the
// constructors under test elsewhere, so the result has no level layout until the caller runs
// UpdateSize.
ImageInfo Describe(const SizeCase& c) {
    ImageInfo info;
    info.tile_mode = c.tile_mode;
    // Derived from the tile mode so that the two fields cannot disagree.
    info.array_mode = AmdGpu::GetArrayMode(c.tile_mode);
    info.bits_per_block = c.bits_per_block;
    info.props = c.props;
    info.width = c.width;
    info.height = c.height;
    info.depth = c.depth;
    info.pitch = c.pitch;
    info.levels = c.levels;
    info.layers = c.layers;
    info.guest_samples = c.guest_samples;
    return info;
}

TEST(ImageInfoSize, LevelsFollowTheConsoleLayout) {
    using VideoCore::BlockCompressed;
    using VideoCore::Pow2;
    using VideoCore::Volume;
    // Sizes are bytes over all layers and fragments of a level. "macro level 0, 1D tail" gives 128
    // * 64 * 4 = 32768, then 32 * 32 * 4 = 4096 at offset 32768, then 1024 bytes at 32768 + 4096 =
    // 36864. "power-of-two padding" grows 20 x 12 to 32 x 16, which is 2048 bytes a layer, and
    // 6144 for three layers: the layer count is not rounded here. "four fragments" is 128 * 64 * 4
    // * 4 = 131072.
    const std::vector<SizeCase> cases = {
        // 64-byte pitch alignment of 16 texels gives 1008, grown to a whole 64 elements.
        {"linear row of 1000", TileMode::DisplayLinearAligned, 32, 0, 1000, 1, 1, 1000, 1, 1, 1, {{1024, 1, 4096, 0}}},
        // 2x2 blocks aligned to 8x8 blocks, stored back in texels.
        {"1D block level", TileMode::Thin1DThin, 64, BlockCompressed, 8, 8, 1, 8, 1, 1, 1, {{32, 32, 512, 0}}},
        {"linear block level", TileMode::DisplayLinearAligned, 64, BlockCompressed, 8, 8, 1, 8, 1, 1, 1,
         {{128, 32, 512, 0}}},
        // Level 0 takes the 128x64 macro tile even when smaller; later levels fall back to 8x8 alignment.
        {"macro level 0, 1D tail", TileMode::Thin2DThin, 32, 0, 64, 64, 1, 64, 3, 1, 1,
         {{128, 64, 32768, 0}, {32, 32, 4096, 32768}, {16, 16, 1024, 36864}}},
        // An 8x8 level of bytes is 64 bytes: its pitch grows until the slice fills 256 bytes.
        {"256-byte rule", TileMode::Thin2DThin, 8, 0, 16, 16, 1, 16, 2, 1, 1, {{256, 128, 32768, 0}, {32, 8, 256, 32768}}},
        // Thick micro tiles span 4 slices: 6 slices take 8.
        {"thick volume", TileMode::Thick1DThick, 32, Volume, 16, 16, 6, 16, 1, 1, 1, {{16, 16, 8192, 0}}},
        {"layers multiply a level", TileMode::Thin1DThin, 32, 0, 16, 16, 1, 16, 1, 6, 1, {{16, 16, 6144, 0}}},
        // Every guest size counts the console's fragments.
        {"four fragments", TileMode::Display2DThin, 32, 0, 128, 64, 1, 128, 1, 1, 4, {{128, 64, 131072, 0}}},
        {"power-of-two padding", TileMode::Thin1DThin, 32, Pow2, 20, 12, 1, 20, 1, 3, 1, {{32, 16, 6144, 0}}},
        {"no levels", TileMode::Thin1DThin, 32, 0, 16, 16, 1, 16, 0, 1, 1, {}},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ImageInfo info = Describe(c);
        info.UpdateSize();
        // Summing the expected sizes also proves that guest_size has no gap or tail beyond the
        // levels. For "no levels" the inner loop does not run and the only check left is a
        // guest_size of zero.
        uint32_t total = 0;
        for (size_t m = 0; m < c.mips.size(); ++m) {
            const MipInfo& mip = info.mips[m];
            EXPECT_EQ(mip.pitch, c.mips[m].pitch) << "level " << m;
            EXPECT_EQ(mip.height, c.mips[m].height) << "level " << m;
            EXPECT_EQ(mip.size, c.mips[m].size) << "level " << m;
            EXPECT_EQ(mip.offset, c.mips[m].offset) << "level " << m;
            total += c.mips[m].size;
        }
        EXPECT_EQ(info.guest_size, total);
    }
}

// Builds the attributes of one registered display buffer. The format is stored as a raw integer,
// which lets the death test below pass a value that no enumerator has.
Libraries::VideoOut::BufferAttributeGroup Group(Libraries::VideoOut::PixelFormat format, uint32_t tiling,
                                                uint32_t width, uint32_t height) {
    Libraries::VideoOut::BufferAttributeGroup group;
    group.is_occupied = true;
    group.attrib.pixel_format = static_cast<uint32_t>(format);
    group.attrib.tiling_mode = tiling;
    group.attrib.width = width;
    group.attrib.height = height;
    // None of the pitches expected below is 4096, so a constructor that took its pitch from here
    // would fail every row.
    group.attrib.pitch_in_pixel = 4096;  // not read
    return group;
}

TEST(ImageInfoDisplay, TiledAndLinearBuffers) {
    using Libraries::VideoOut::PixelFormat;
    // Tiling 0 stands for a tiled buffer and 1 for a linear one. The pitch and level_height are
    // the padded values, not the visible extent.
    struct Case {
        PixelFormat pixel_format;
        uint32_t tiling, width, height;
        TileMode tile_mode;
        vk::Format format;
        uint32_t pitch, level_height, guest_size;
    };
    // A tiled 1280 x 720 buffer pads its height to 768, so it takes 1280 * 768 * 4 = 3932160
    // bytes, and 1000 x 8 grows to 1024 x 64, or 262144 bytes. The linear 1920 x 1080 rows need no
    // padding: 1920 * 1080 * 4 = 8294400. The first two pixel formats differ in channel order yet
    // expect the same Vulkan format, so info.format does not tell them apart.
    const Case cases[] = {
        {PixelFormat::A8R8G8B8Srgb, 0, 1280, 720, TileMode::Display2DThin, vk::Format::eR8G8B8A8Srgb, 1280, 768,
         3932160},
        {PixelFormat::A8B8G8R8Srgb, 1, 1920, 1080, TileMode::DisplayLinearAligned, vk::Format::eR8G8B8A8Srgb, 1920,
         1080, 8294400},
        {PixelFormat::A2R10G10B10Bt2020Pq, 0, 1000, 8, TileMode::Display2DThin, vk::Format::eA2B10G10R10UnormPack32,
         1024, 64, 262144},
        // Eight bytes a pixel.
        {PixelFormat::A16R16G16B16Float, 1, 1920, 1080, TileMode::DisplayLinearAligned,
         vk::Format::eR16G16B16A16Sfloat, 1920, 1080, 16588800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<uint32_t>(c.pixel_format));
        const ImageInfo info(Group(c.pixel_format, c.tiling, c.width, c.height), 0x10000000);
        EXPECT_EQ(info.tile_mode, c.tile_mode);
        EXPECT_EQ(info.array_mode, AmdGpu::GetArrayMode(c.tile_mode));
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(info.type, AmdGpu::ImageType::Color2D);
        EXPECT_EQ(info.IsTiled(), c.tiling == 0);
        EXPECT_EQ(info.pitch, c.pitch);
        // The pitch of the description and that of its level must agree, whereas the padded height
        // is looked up in the level.
        EXPECT_EQ(info.mips[0].pitch, c.pitch);
        EXPECT_EQ(info.mips[0].height, c.level_height);
        EXPECT_EQ(info.guest_size, c.guest_size);
        EXPECT_EQ(info.guest_address, 0x10000000u);
        EXPECT_EQ(info.levels, 1u);
        EXPECT_EQ(info.layers, 1u);
        EXPECT_EQ(info.samples, 1u);
    }
}

TEST(ImageInfoDescriptor, ArraysCubesAndMultisampling) {
    using T = AmdGpu::ImageType;
    // The last four numbers are levels, layers, host samples and guest samples. The two sample
    // counts are separate because the host may use fewer than the guest memory holds.
    struct Case {
        std::string name;
        Descriptor descriptor;
        bool no_msaa;
        T type;
        uint32_t levels, layers, samples, guest_samples;
    };
    Descriptor cube;
    cube.type = T::Cube;
    // A cube has six faces, and each face becomes a layer of a 2D image. With pow2 set the six are
    // rounded up to eight.
    Descriptor cube_pow2 = cube;
    cube_pow2.pow2 = true;
    Descriptor msaa;
    msaa.type = T::Color2DMsaa;
    // In a multisampled descriptor last_level carries the base-two logarithm of the sample count,
    // not a level: 2 means 1 << 2 = 4 samples, and the image still has one level.
    msaa.last_level = 2;
    Descriptor msaa_array = msaa;
    msaa_array.type = T::Color2DMsaaArray;
    msaa_array.depth = 2;
    Descriptor array;
    array.type = T::Color2DArray;
    array.depth = 6;
    Descriptor mipped;
    // Levels 2 to 3 are selected, but the image must cover levels 0 to 3, hence four levels in the
    // table.
    mipped.base_level = 2;
    mipped.last_level = 3;
    Descriptor line;
    line.type = T::Color1DArray;
    line.height = 1;
    line.depth = 3;
    const Case cases[] = {
        {"cube", cube, false, T::Color2D, 1, 6, 1, 1},
        {"padded cube", cube_pow2, false, T::Color2D, 1, 8, 1, 1},
        {"multisampled", msaa, false, T::Color2D, 1, 1, 4, 4},
        {"multisampled off", msaa, true, T::Color2D, 1, 1, 1, 4},
        {"multisampled array", msaa_array, false, T::Color2D, 1, 2, 4, 4},
        {"2D array", array, false, T::Color2D, 1, 6, 1, 1},
        // Levels count from level 0: the base level does not shorten the chain.
        {"base level", mipped, false, T::Color2D, 4, 1, 1, 1},
        {"1D array", line, false, T::Color1D, 1, 3, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to be set before the ImageInfo is built, because samples is settled in its
        // constructor. With it on, samples drops to 1 while guest_samples stays 4, since the guest
        // memory keeps its layout.
        const NoMsaa no_msaa{c.no_msaa};
        const ImageInfo info(c.descriptor.Build(), Shader::ImageResource{});
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.levels, c.levels);
        EXPECT_EQ(info.layers, c.layers);
        EXPECT_EQ(info.samples, c.samples);
        EXPECT_EQ(info.guest_samples, c.guest_samples);
        EXPECT_EQ(info.format, vk::Format::eR8G8B8A8Unorm);
        EXPECT_EQ(info.guest_address, 0x20000000u);
        EXPECT_TRUE(info.IsTiled());
        EXPECT_GT(info.guest_size, 0u);
    }
}

// Three special readings of a descriptor, each of which changes the size or the format: depth that
// counts slices, a resource used as depth, and texels grouped in blocks.
TEST(ImageInfoDescriptor, VolumesDepthAndBlocks) {
    Descriptor volume;
    volume.type = AmdGpu::ImageType::Color3D;
    volume.depth = 5;
    volume.tile_mode = 19;  // Thick1DThick
    const ImageInfo info3d(volume.Build(), Shader::ImageResource{});
    EXPECT_EQ(info3d.type, AmdGpu::ImageType::Color3D);
    EXPECT_EQ(info3d.props & VideoCore::Volume, VideoCore::Volume);
    EXPECT_EQ(info3d.depth, 5u);
    // For a volume the depth stays in depth and does not turn into layers, unlike the arrays in
    // the test above.
    EXPECT_EQ(info3d.layers, 1u);
    EXPECT_EQ(info3d.guest_size, 64u * 64 * 4 * 8);  // 5 slices take two thick tiles of 4

    Descriptor depth;
    depth.data_format = 4;  // 32
    depth.number_format = 7;
    Shader::ImageResource as_depth;
    // The request for depth comes from the shader resource, not from the descriptor. With it the
    // 32-bit format becomes eD32Sfloat instead of a colour format.
    as_depth.is_depth = true;
    const ImageInfo depth_info(depth.Build(), as_depth);
    EXPECT_EQ(depth_info.format, vk::Format::eD32Sfloat);
    EXPECT_TRUE(depth_info.IsDepth());

    Descriptor bc1;
    bc1.data_format = 35;
    bc1.tile_mode = 13;
    const ImageInfo bc1_info(bc1.Build(), Shader::ImageResource{});
    EXPECT_TRUE(bc1_info.IsBlockCoded());
    EXPECT_EQ(bc1_info.bits_per_block, 64u);
    // The 64 x 64 texels make 16 x 16 blocks of 4 x 4, at 64 bits or 8 bytes each: 2048 bytes.
    EXPECT_EQ(bc1_info.guest_size, 16u * 16 * 8);

    Descriptor linear;
    linear.tile_mode = 8;
    EXPECT_FALSE(ImageInfo(linear.Build(), Shader::ImageResource{}).IsTiled());
}

// Packs a colour target into register words. The address is in units of 256 bytes, so 0x300000
// becomes 0x30000000. The two tile fields hold a count minus one: pitch_tile_max 31 gives 32 tiles
// of 8 pixels, or 256 a row, and slice_tile_max 999 gives 1000 tiles of 64 pixels, or 64000.
// slice_max is the last layer's index, so 2 means three layers, and fragments_log2 2 means four
// fragments.
AmdGpu::ColorBuffer ColorTarget(uint32_t pitch_tile_max, uint32_t slice_tile_max, uint32_t tile_mode,
                                uint32_t fragments_log2, uint32_t slice_max) {
    AmdGpu::ColorBuffer buffer;
    buffer.words[0] = 0x300000;  // address 0x30000000
    buffer.words[1] = pitch_tile_max;
    buffer.words[2] = slice_tile_max;
    buffer.words[3] = slice_max << 13;
    buffer.words[4] = 10u << 2;  // 8_8_8_8 Unorm
    buffer.words[5] = tile_mode | fragments_log2 << 15;
    return buffer;
}

// Registers give a pitch and a slice size but no height, so the height is the slice divided by the
// row. The empty CbDbExtent gives no hint about the extent.
TEST(ImageInfoTargets, ColourTargetsAreSizedFromTheirRegisters) {
    // 256 pixels a row, a slice of 64 x 1000 pixels: 250 rows exactly.
    const ImageInfo tiled(ColorTarget(31, 999, 10, 0, 0), AmdGpu::CbDbExtent{});
    EXPECT_EQ(tiled.tile_mode, TileMode::Display2DThin);
    EXPECT_TRUE(tiled.IsTiled());
    EXPECT_EQ(tiled.width, 256u);
    EXPECT_EQ(tiled.height, 250u);
    EXPECT_EQ(tiled.guest_size, 64000u * 4);
    EXPECT_EQ(tiled.mips[0].height, 250u);
    EXPECT_EQ(tiled.guest_address, 0x30000000u);

    // A slice that is not a whole number of rows loses the remainder in the height, not in the size.
    const ImageInfo ragged(ColorTarget(0, 2, 10, 0, 0), AmdGpu::CbDbExtent{});
    EXPECT_EQ(ragged.height, 24u);
    EXPECT_EQ(ragged.guest_size, 192u * 4);

    // Four fragments and three layers: the guest range holds every fragment of every layer.
    const NoMsaa no_msaa{true};
    // The row is 8 * 8 = 64 pixels and the slice 64 * 64 = 4096, so the height is 64, the same as
    // in the hint, which packs 64 in each half. The no_msaa above lowers samples to 1 but must
    // leave guest_samples and guest_size alone.
    const ImageInfo multisampled(ColorTarget(7, 63, 14, 2, 2), AmdGpu::CbDbExtent{0x00400040});
    EXPECT_EQ(multisampled.samples, 1u);
    EXPECT_EQ(multisampled.guest_samples, 4u);
    EXPECT_EQ(multisampled.layers, 3u);
    EXPECT_EQ(multisampled.width, 64u);
    EXPECT_EQ(multisampled.height, 64u);
    EXPECT_EQ(multisampled.guest_size, 4096u * 4 * 4 * 3);

    // Linear: the row grows to the linear alignment, the stored pitch stays the register's.
    const ImageInfo linear(ColorTarget(124, 1000 * 8 - 1, 8, 0, 0), AmdGpu::CbDbExtent{});
    EXPECT_FALSE(linear.IsTiled());
    EXPECT_EQ(linear.pitch, 1000u);
    EXPECT_EQ(linear.height, 512u);
    EXPECT_EQ(linear.guest_size, 1008u * 512 * 4);
    EXPECT_EQ(linear.mips[0].pitch, 1000u);
}

// The same registers are read twice, once through the read addresses and once through the write
// addresses. All four bases differ, so mixing up any two shows.
TEST(ImageInfoTargets, DepthTargets) {
    AmdGpu::DepthBuffer buffer;
    buffer.words[0] = 3u | 1u << 2 | 2u << 20 | 1u << 29;  // Z32 float, 2 samples, tile mode 2, HTILE on
    buffer.words[1] = 1;                                    // stencil 8
    buffer.words[2] = 0x100;                                // read bases
    buffer.words[3] = 0x200;
    buffer.words[4] = 0x300;  // write bases
    buffer.words[5] = 0x400;
    buffer.words[6] = 15u | 7u << 11;  // 128 x 64
    buffer.words[7] = 127;             // 8192 pixels a slice
    // The arguments after the buffer are the layer count, the HTILE address, the extent hint and
    // whether to use the write bases. Bases are in units of 256 bytes: 0x100 becomes 0x10000.
    const ImageInfo read(buffer, 2, 0x5000, AmdGpu::CbDbExtent{}, false);
    EXPECT_EQ(read.format, vk::Format::eD32SfloatS8Uint);
    EXPECT_EQ(read.props & (VideoCore::Depth | VideoCore::Stencil | VideoCore::Tiled),
              VideoCore::Depth | VideoCore::Stencil | VideoCore::Tiled);
    EXPECT_EQ(read.guest_address, 0x10000u);
    EXPECT_EQ(read.stencil_address, 0x20000u);
    // One byte a pixel for a single sample and layer, whereas guest_size below multiplies by 4
    // bytes, 2 samples and 2 layers.
    EXPECT_EQ(read.stencil_size, 128u * 64);
    EXPECT_EQ(read.htile_address, 0x5000u);
    EXPECT_EQ(read.guest_samples, 2u);
    EXPECT_EQ(read.bits_per_block, 32u);
    EXPECT_EQ(read.guest_size, 8192u * 4 * 2 * 2);
    EXPECT_EQ(read.layers, 2u);

    // Clears the HTILE bit. The constructor still receives 0x5000, yet the description must report
    // no HTILE address.
    buffer.words[0] &= ~(1u << 29);
    const ImageInfo write(buffer, 1, 0x5000, AmdGpu::CbDbExtent{0x00200020}, true);
    EXPECT_EQ(write.guest_address, 0x30000u);
    EXPECT_EQ(write.stencil_address, 0x40000u);
    EXPECT_EQ(write.htile_address, 0u);
    EXPECT_EQ(write.width, 32u);
    EXPECT_EQ(write.mips[0].height, 64u);  // the register height, even with a hint
}

// MipOf returns the level of the other image that this one coincides with, SliceOf the slice
// within a given level, and both return -1 when there is no match.
TEST(ImageInfoContainment, MipOfAndSliceOf) {
    const ImageInfo chain = Describe(vk::Format::eR8G8B8A8Unorm, 256, 256, 3, 1, 0x100000);
    const ImageInfo level1 = Describe(vk::Format::eR8G8B8A8Srgb, 128, 128, 1, 1, 0x100000 + chain.mips[1].offset);
    EXPECT_EQ(level1.MipOf(chain), 1);
    EXPECT_EQ(Describe(vk::Format::eR8G8B8A8Unorm, 256, 256, 1, 1, 0x100000).MipOf(chain), 0);
    // Any format of the same size class; not a candidate with more than one level, another format class, or
    // another extent at a matching level.
    EXPECT_EQ(Describe(vk::Format::eR8G8B8A8Unorm, 128, 128, 2, 1, level1.guest_address).MipOf(chain), -1);
    EXPECT_EQ(Describe(vk::Format::eR32Sfloat, 128, 128, 1, 1, level1.guest_address).MipOf(chain), 1);
    EXPECT_EQ(Describe(vk::Format::eR16G16B16A16Unorm, 128, 128, 1, 1, level1.guest_address).MipOf(chain), -1);
    // Address and format still match level 1 and only the width is halved, so the extent alone
    // causes the refusal.
    ImageInfo narrow = level1;
    narrow.width = 64;
    EXPECT_EQ(narrow.MipOf(chain), -1);

    // Four layers of 64 x 64; a candidate of two layers' size at two layers' offset is slice 1 of its own size.
    const ImageInfo layered = Describe(vk::Format::eR8G8B8A8Unorm, 64, 64, 1, 4, 0x200000);
    // The level size covers all four layers, hence the division.
    const uint32_t layer_bytes = layered.mips[0].size / 4;
    ImageInfo pair = Describe(vk::Format::eR8G8B8A8Unorm, 64, 64, 1, 2, 0x200000 + 2 * layer_bytes);
    EXPECT_EQ(pair.SliceOf(layered, 0), 1);
    // One layer in is only half of the pair's own size, so the offset is no whole multiple and
    // there is no slice index for it.
    pair.guest_address = 0x200000 + layer_bytes;
    EXPECT_EQ(pair.SliceOf(layered, 0), -1);
    pair.guest_address = 0x100000;  // before the level
    EXPECT_EQ(pair.SliceOf(layered, 0), -1);
}

// A swizzle is expected only if the surface is both alternate and macro tiled; the other two rows
// drop one condition each and must give 0.
TEST(ImageInfoDescriptor, BankSwizzleOfAlternateTiledSurfaces) {
    struct Case {
        std::string name;
        uint32_t tile_mode;
        bool alt;
        uint32_t swizzle;
    };
    // Address bits 12 and up, masked to the alternate table's 8 banks of a 32-bit Thin2DThin surface.
    const Case cases[] = {
        {"macro tiled", 14, true, 5},
        {"not alternate", 14, false, 0},
        {"not macro tiled", 13, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Descriptor descriptor;
        // 0x5D000 >> 12 is 0x5D, or 1011101 in binary, and its low three bits are 101, which is 5.
        descriptor.address = 0x5D000;
        descriptor.tile_mode = c.tile_mode;
        AmdGpu::Image image = descriptor.Build();
        // Replaces the whole fourth word, leaving the alternate flag in bit 24 as its only
        // content. The cast comes first so that the shift is done in 64 bits.
        image.q[3] = uint64_t{c.alt} << 24;
        EXPECT_EQ(image.GetBankSwizzle(), c.swizzle);
        EXPECT_EQ(ImageInfo(image, Shader::ImageResource{}).bank_swizzle, c.swizzle);
    }
}

// Sizing runs inside EXPECT_EXIT, in a child process, so the exit does not end the test run. The
// child must leave with code 23 and print the given message; an UpdateSize that returned would
// fail the test. The empty level lists are never compared.
TEST(ImageInfoDeathTest, DescriptionsTheLayoutCannotSizeStop) {
    // This style runs the test binary anew for the child instead of only forking, which matters
    // once the process has other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SizeCase general{"linear general", TileMode::DisplayLinearGeneral, 32, 0, 16, 16, 1, 16, 1, 1, 1, {}};
    EXPECT_EXIT(Describe(general).UpdateSize(), testing::ExitedWithCode(23),
                "Unhandled array mode: ArrayLinearGeneral");
    SizeCase blocks{"macro-tiled blocks", TileMode::Thin2DThin, 64, VideoCore::BlockCompressed, 16, 16, 1, 16, 1, 1, 1,
                    {}};
    EXPECT_EXIT(Describe(blocks).UpdateSize(), testing::ExitedWithCode(23), "Assertion Failed!");
}

TEST(ImageInfoDeathTest, UnknownPixelFormatStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 0x12345678 is 305419896 in decimal, the form in which the message prints it.
    const auto group = Group(static_cast<Libraries::VideoOut::PixelFormat>(0x12345678), 1, 64, 64);
    EXPECT_EXIT(ImageInfo(group, 0), testing::ExitedWithCode(23), "Unknown format=305419896");
}

}  // namespace
