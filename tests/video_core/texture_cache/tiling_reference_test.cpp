// The address model on its own: the check row of a 1D-tiled surface, the rules that look odd but hold as written,
// and that every tiled element of each level is reached exactly once.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tests/video_core/texture_cache/tiling_cases.h"
#include "tests/video_core/texture_cache/tiling_reference.h"
#include "video_core/texture_cache/tile_manager.h"

namespace {

using AmdGpu::TileMode;
using TilingReference::ElementAddress;
using TilingReference::Surface;

constexpr TilingCases::Shape kSquare{"square", 1024, 1024, 1, 1, false, 0, false};

TEST(TilingReference, ThinOneDimensionalCheckRow) {
    const VideoCore::ImageInfo info = TilingCases::MakeInfo(kSquare, TileMode::Thin1DThin, 32);
    EXPECT_EQ(info.guest_size, 4u << 20);
    EXPECT_EQ(info.guest_size / 4 / 64, 16384u);
    const Surface s{TileMode::Thin1DThin, 32, 1, 0};
    for (uint32_t y = 0; y < 1024; y += 37) {
        for (uint32_t x = 0; x < 1024; x += 29) {
            // Thin order: x0 y0 x1 y1 x2 y2.
            const uint32_t index = (x & 1) | (y & 1) << 1 | (x >> 1 & 1) << 2 | (y >> 1 & 1) << 3 |
                                   (x >> 2 & 1) << 4 | (y >> 2 & 1) << 5;
            EXPECT_EQ(ElementAddress(s, 0, x, y, 0, 1024, 1024), ((y / 8) * 128 + x / 8) * 256 + 4 * index)
                << x << "," << y;
        }
    }
}

// The pipe and bank of a partially resident surface repeat with every macro tile, for every partially resident
// array mode; a plain 2D mode's banks do not.
TEST(TilingReference, PartiallyResidentModesWrapEveryMacroTile) {
    const TileMode prt_modes[] = {TileMode::Depth2DThinPrt256, TileMode::Depth2DThinPrt1K, TileMode::DisplayThinPrt,
                                  TileMode::Display2DThinPrt,  TileMode::ThinThinPrt,      TileMode::Thin2DThinPrt,
                                  TileMode::ThickThickPrt,     TileMode::Thick2DThickPrt,  TileMode::Thick3DThickPrt};
    const auto pipe_bank_field = [](TileMode mode, uint32_t bpp) {
        const AmdGpu::MacroTileMode macro = AmdGpu::CalculateMacrotileMode(mode, bpp, 1);
        const uint32_t bits = 3 + static_cast<uint32_t>(std::bit_width(AmdGpu::GetNumBanks(macro))) - 1;
        return ((1u << bits) - 1) << 8;
    };
    const auto macro_width = [](TileMode mode, uint32_t bpp) {
        const AmdGpu::MacroTileMode macro = AmdGpu::CalculateMacrotileMode(mode, bpp, 1);
        return 8 * 8 * AmdGpu::GetMacrotileAspect(macro);
    };
    for (const TileMode mode : prt_modes) {
        ASSERT_TRUE(AmdGpu::IsPrt(AmdGpu::GetArrayMode(mode)));
        const uint32_t bpp = 32;
        const Surface s{mode, bpp, 1, 0};
        const uint32_t step = macro_width(mode, bpp);
        const uint32_t pitch = step * 16;
        for (uint32_t x = 0; x < step; x += 8) {
            for (uint32_t tile = 1; tile < 16; ++tile) {
                const uint32_t here = ElementAddress(s, 0, x, 8, 0, pitch, 512);
                const uint32_t there = ElementAddress(s, 0, x + tile * step, 8, 0, pitch, 512);
                EXPECT_EQ(here & pipe_bank_field(mode, bpp), there & pipe_bank_field(mode, bpp))
                    << AmdGpu::NameOf(mode) << " x " << x << " tile " << tile;
            }
        }
    }
    const Surface plain{TileMode::Thin2DThin, 32, 1, 0};
    const uint32_t step = macro_width(TileMode::Thin2DThin, 32);
    bool differs = false;
    for (uint32_t tile = 1; tile < 16; ++tile)
        differs |= ((ElementAddress(plain, 0, 0, 8, 0, step * 16, 512) ^
                     ElementAddress(plain, 0, tile * step, 8, 0, step * 16, 512)) &
                    pipe_bank_field(TileMode::Thin2DThin, 32)) != 0;
    EXPECT_TRUE(differs);
}

// Every element of each level is reached once, inside the level, at a whole element: tiling back loses nothing.
// Surfaces that tiling back refuses are the exceptions, and they do collapse.
TEST(TilingReference, EachLevelIsAPermutation) {
    for (uint32_t t = 0; t <= 26; ++t) {
        const auto mode = static_cast<TileMode>(t);
        if (mode == TileMode::DisplayLinearAligned)
            continue;
        for (const TilingCases::Shape& shape : TilingCases::kShapes) {
            for (const uint32_t bpp : TilingCases::kBitsPerElement) {
                const VideoCore::ImageInfo info = TilingCases::MakeInfo(shape, mode, bpp);
                const std::vector<uint32_t> offsets =
                    TilingReference::TiledOffsets({mode, bpp, 1, shape.bank_swizzle}, TilingCases::Levels(info));
                const uint32_t e = bpp / 8;
                ASSERT_EQ(offsets.size(), info.guest_size / e);
                bool permutation = true;
                size_t first = 0;
                for (uint32_t m = 0; m < info.levels; ++m) {
                    const VideoCore::MipInfo& level = info.mips[m];
                    std::vector<uint32_t> seen(level.size / e, 0);
                    for (size_t i = first; i < first + level.size / e; ++i) {
                        const uint32_t o = offsets[i];
                        const bool inside = o % e == 0 && o >= level.offset && o < level.offset + level.size;
                        permutation = permutation && inside && ++seen[(o - level.offset) / e] == 1;
                    }
                    first += level.size / e;
                }
                EXPECT_EQ(permutation, VideoCore::TileManager::CanTileBack(info))
                    << AmdGpu::NameOf(mode) << " " << bpp << " " << shape.name;
            }
        }
    }
}

}  // namespace
