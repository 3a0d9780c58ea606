/*
 * Checks the lookups that give a pixel format its component count, block size, element size and
 * name, including codes that stand for no format.
 */
#include <cstdint>

#include <gtest/gtest.h>

#include "video_core/amdgpu/pixel_format.h"

namespace {

using AmdGpu::DataFormat;

// For the block-compressed codes 35 to 41, a block holds 4 by 4 texels, so 64 block bits give 4
// bits per element and 128 give 8. Elsewhere the two sizes are equal.
TEST(PixelFormat, BlockAndElementSizes) {
    const struct {
        std::uint32_t code;
        std::uint32_t components, block_bits, element_bits;
    } cases[] = {
        {0, 0, 0, 0},         {1, 1, 8, 8},       {6, 3, 32, 32},     {7, 3, 32, 32},
        {13, 3, 96, 96},      {14, 4, 128, 128},  {16, 3, 16, 16},    {22, 2, 64, 64},
        {32, 3, 16, 16},      {34, 4, 32, 32},    {35, 4, 64, 4},     {38, 1, 64, 4},
        {39, 2, 128, 8},      {41, 4, 128, 8},
        // Codes that name no format, inside the table and past it: no stop, recognisable sizes.
        {15, 0, 0xFFFFFFFF, 0xFFFFFFFF}, {23, 0, 0xFFFFFFFF, 0xFFFFFFFF}, {31, 0, 0xFFFFFFFF, 0xFFFFFFFF},
        {42, 0, 0xFFFFFFFF, 0xFFFFFFFF}, {63, 0, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        // The cast may yield a value without an enumerator, which the lookups must accept.
        const auto format = static_cast<DataFormat>(c.code);
        SCOPED_TRACE(c.code);
        EXPECT_EQ(AmdGpu::NumComponents(format), c.components);
        EXPECT_EQ(AmdGpu::NumBitsPerBlock(format), c.block_bits);
        EXPECT_EQ(AmdGpu::NumBitsPerElement(format), c.element_bits);
    }
}

// Values without an enumerator give an empty name, also when they lie in a gap between named ones.
TEST(PixelFormat, NamesMatchTheEnumerators) {
    EXPECT_EQ(AmdGpu::NameOf(DataFormat::Format2_10_10_10), "Format2_10_10_10");
    EXPECT_EQ(AmdGpu::NameOf(DataFormat::FormatBc7), "FormatBc7");
    EXPECT_EQ(AmdGpu::NameOf(static_cast<DataFormat>(15)), "");
    EXPECT_EQ(AmdGpu::NameOf(AmdGpu::NumberFormat::Srgb), "Srgb");
    EXPECT_EQ(AmdGpu::NameOf(AmdGpu::NumberFormat::Unscaled), "Unscaled");
    EXPECT_EQ(AmdGpu::NameOf(static_cast<AmdGpu::NumberFormat>(8)), "");
    EXPECT_EQ(AmdGpu::NameOf(static_cast<AmdGpu::NumberFormat>(14)), "");
}

}  // namespace
