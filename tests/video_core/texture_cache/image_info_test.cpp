#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/libraries/videoout/video_out.h"
#include "video_core/texture_cache/image_info.h"

namespace {

using AmdGpu::TileMode;
using VideoCore::ImageInfo;
using VideoCore::MipInfo;

struct Mip {
    uint32_t pitch, height, size, offset;
};

struct SizeCase {
    std::string name;
    TileMode tile_mode;
    uint32_t bits_per_block;
    uint32_t props;
    uint32_t width, height, depth, pitch;
    uint32_t levels, layers, guest_samples;
    std::vector<Mip> mips;
};

ImageInfo Describe(const SizeCase& c) {
    ImageInfo info;
    info.tile_mode = c.tile_mode;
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

Libraries::VideoOut::BufferAttributeGroup Group(Libraries::VideoOut::PixelFormat format, uint32_t tiling,
                                                uint32_t width, uint32_t height) {
    Libraries::VideoOut::BufferAttributeGroup group;
    group.is_occupied = true;
    group.attrib.pixel_format = static_cast<uint32_t>(format);
    group.attrib.tiling_mode = tiling;
    group.attrib.width = width;
    group.attrib.height = height;
    group.attrib.pitch_in_pixel = 4096;  // not read
    return group;
}

TEST(ImageInfoDisplay, TiledAndLinearBuffers) {
    using Libraries::VideoOut::PixelFormat;
    struct Case {
        PixelFormat pixel_format;
        uint32_t tiling, width, height;
        TileMode tile_mode;
        vk::Format format;
        uint32_t pitch, level_height, guest_size;
    };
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
        EXPECT_EQ(info.mips[0].pitch, c.pitch);
        EXPECT_EQ(info.mips[0].height, c.level_height);
        EXPECT_EQ(info.guest_size, c.guest_size);
        EXPECT_EQ(info.guest_address, 0x10000000u);
        EXPECT_EQ(info.levels, 1u);
        EXPECT_EQ(info.layers, 1u);
        EXPECT_EQ(info.samples, 1u);
    }
}

TEST(ImageInfoDeathTest, UnknownPixelFormatStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto group = Group(static_cast<Libraries::VideoOut::PixelFormat>(0x12345678), 1, 64, 64);
    EXPECT_EXIT(ImageInfo(group, 0), testing::ExitedWithCode(23), "Unknown format=305419896");
}

}  // namespace
