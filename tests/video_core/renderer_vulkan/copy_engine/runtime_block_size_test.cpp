// Buffer bytes spanned by buffer-image copy regions, and the format blocks they are measured in.
#include <gtest/gtest.h>

#include <vulkan/vulkan_format_traits.hpp>

#include "video_core/renderer_vulkan/copy_engine/vk_runtime.h"

namespace {

using Vulkan::BufferImageCopySize;
using Vulkan::GetFormatBlock;

// Checks the block size and extent used for a format against the tables of vulkan-hpp, then the
// buffer bytes a copy region spans against sums worked out by hand. The second test builds on the
// first: a region's extent is counted in format blocks, rounding up partial ones, before it is
// multiplied by the block's bytes.
TEST(FormatBlocks, EveryCoreFormatMatchesTheRegistry) {
    // The core formats end with the last ASTC format; vulkan-hpp gives Undefined a 1x1 block of 0 bytes.
    for (uint32_t value = 0; value <= static_cast<uint32_t>(vk::Format::eAstc12x12SrgbBlock); ++value) {
        const auto format = static_cast<vk::Format>(value);
        const Vulkan::FormatBlock block = GetFormatBlock(format);
        const auto extent = vk::blockExtent(format);
        EXPECT_EQ(block.bytes, vk::blockSize(format)) << vk::to_string(format);
        EXPECT_EQ(block.width, extent[0]) << vk::to_string(format);
        EXPECT_EQ(block.height, extent[1]) << vk::to_string(format);
    }
    // This value lies outside the loop's range. A format the lookup does not know gives 0 bytes,
    // which also makes the size of a region 0 below.
    EXPECT_EQ(GetFormatBlock(vk::Format::eA4R4G4B4UnormPack16).bytes, 0u);
}

// A row length or image height of 0 means tightly packed, as in Vulkan; otherwise both are in
// texels.
TEST(BufferImageCopySize, RegionsSpanFromTheirFirstToTheirLastByte) {
    struct Case {
        const char* name;
        vk::Format format;
        uint32_t row_length;
        uint32_t image_height;
        uint32_t layers;
        vk::Extent3D extent;
        uint32_t size;
    };
    // Padding counts between rows and slices but not after the last row. With a row length of 300,
    // 255 full rows and a last one of 256 texels make 76756 texels, or 307024 bytes. For the three
    // padded layers, 10 * 2 + 8 - 1 = 27 rows of 8 precede the last row of 8, giving 224 texels of
    // 2 bytes, or 448. A 6x6 BC3 image rounds up to 2x2 blocks of 16 bytes, or 64.
    constexpr Case cases[] = {
        {"packed rows", vk::Format::eR8G8B8A8Unorm, 0, 0, 1, {256, 256, 1}, 262144},
        {"padded rows, last row unpadded", vk::Format::eR8G8B8A8Unorm, 300, 0, 1, {256, 256, 1}, 4 * (256 + 300 * 255)},
        {"BC1 blocks", vk::Format::eBc1RgbaUnormBlock, 0, 0, 1, {64, 64, 1}, 8 * (16 + 16 * 15)},
        {"packed BC3 rows ending in a partial block", vk::Format::eBc3UnormBlock, 0, 0, 1, {6, 6, 1}, 16 * 4},
        {"packed BC1 layers of partial blocks", vk::Format::eBc1RgbaUnormBlock, 0, 0, 2, {5, 6, 1}, 8 * 8},
        {"layers of padded slices", vk::Format::eR16Unorm, 0, 10, 3, {8, 8, 1}, 2 * (8 + 8 * (8 + 10 * 2 - 1))},
        {"volume slices", vk::Format::eR32Sfloat, 0, 0, 1, {4, 4, 4}, 4 * 64},
        {"depth with stencil", vk::Format::eD32SfloatS8Uint, 0, 0, 1, {2, 2, 1}, 20},
        {"ASTC 5x4", vk::Format::eAstc5x4UnormBlock, 0, 0, 1, {10, 8, 1}, 16 * 4},
        {"unknown format", vk::Format::eA4R4G4B4UnormPack16, 0, 0, 1, {16, 16, 1}, 0},
    };
    for (const Case& c : cases) {
        vk::BufferImageCopy region{};
        region.bufferRowLength = c.row_length;
        region.bufferImageHeight = c.image_height;
        region.imageSubresource = {vk::ImageAspectFlagBits::eColor, 0, 0, c.layers};
        region.imageExtent = c.extent;
        EXPECT_EQ(BufferImageCopySize(region, c.format), c.size) << c.name;
    }
}

}  // namespace
