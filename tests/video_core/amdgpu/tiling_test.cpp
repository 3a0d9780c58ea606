/*
 * Checks the tile mode lookups, and the values calculated from them, against expected numbers,
 * partly while compiling and partly in tests. Small cast helpers turn integers into enum values,
 * so the tests can walk ranges and also form undefined values. The macro tile extent tables are
 * indexed by the log2 of the sample count, the tile mode and the log2 of the element size in
 * bytes. The death tests collect calls that must end the process, and ExpectStops runs each in a
 * child process, expecting exit code 23 and a message.
 */
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/amdgpu/tiling.h"

namespace {

using namespace AmdGpu;
using VideoCore::MacroTileExtent;

constexpr TileMode Tm(uint32_t value) {
    return static_cast<TileMode>(value);
}
constexpr ArrayMode Am(uint32_t value) {
    return static_cast<ArrayMode>(value);
}
constexpr uint32_t Macro(TileMode mode, uint32_t bpp, uint32_t samples) {
    return static_cast<uint32_t>(CalculateMacrotileMode(mode, bpp, samples));
}

// The extents are derived while compiling, not typed in.
static_assert(VideoCore::macro_tile_extents[0][10][2] == MacroTileExtent{128, 64});
// Index 3 is 8 samples, 7 the tile mode and 0 the 8-bit element size; the assertion above reads 1
// sample, mode 10 and 32 bits.
static_assert(VideoCore::macro_tile_extents_alt[3][7][0] == MacroTileExtent{128, 64});

TEST(TilingTables, Names) {
    EXPECT_EQ(NameOf(TileMode::DisplayLinearGeneral), "DisplayLinearGeneral");
    EXPECT_EQ(NameOf(TileMode::Thin3DThinPrt), "Thin3DThinPrt");
    EXPECT_EQ(NameOf(Tm(27)), "");
    EXPECT_EQ(NameOf(Tm(40)), "");
}

TEST(TilingTables, LinearGeneralRow) {
    const TileMode mode = TileMode::DisplayLinearGeneral;
    EXPECT_EQ(GetArrayMode(mode), ArrayMode::ArrayLinearGeneral);
    EXPECT_EQ(GetMicroTileMode(mode), MicroTileMode::Display);
    EXPECT_EQ(GetPipeConfig(mode), PipeConfig::P2);
    EXPECT_EQ(GetAltPipeConfig(mode), PipeConfig::P2);
    EXPECT_EQ(GetSampleSplit(mode), 1u);
    EXPECT_EQ(GetTileSplitHw(mode), 64u);
}

TEST(TilingTables, EveryTiledModeHasTheSixteenPipeAlternate) {
    // 26 is the end of the run, as 27 is undefined. DisplayLinearGeneral lies outside it, since
    // its alternate stays P2.
    for (uint32_t t = 0; t <= 26; ++t)
        EXPECT_EQ(GetAltPipeConfig(Tm(t)), PipeConfig::P16_32x32_8x16) << t;
}

TEST(TilingTables, ArrayModeClasses) {
    std::vector<uint32_t> prt, macro;
    for (uint32_t a = 0; a < 16; ++a) {
        if (IsPrt(Am(a)))
            prt.push_back(a);
        if (IsMacroTiled(Am(a)))
            macro.push_back(a);
    }
    EXPECT_EQ(prt, (std::vector<uint32_t>{5, 6, 9, 10, 11, 15}));
    EXPECT_FALSE(IsMacroTiled(ArrayMode::Array1DTiledThick));
    EXPECT_TRUE(IsMacroTiled(ArrayMode::Array2DTiledThin1));
    EXPECT_EQ(macro.size(), 12u);
    EXPECT_EQ(GetMicroTileThickness(ArrayMode::Array1DTiledThick), 4u);
    EXPECT_EQ(GetMicroTileThickness(ArrayMode::Array3DTiledXThick), 8u);
    // The 3D thin PRT tile mode keeps a non-PRT array mode.
    EXPECT_FALSE(IsPrt(GetArrayMode(TileMode::Thin3DThinPrt)));
}

TEST(TilingTables, PipeCounts) {
    EXPECT_EQ(GetPipeCount(PipeConfig::P2), 2u);
    EXPECT_EQ(GetPipeCount(PipeConfig::P8_32x32_8x16), 8u);
    EXPECT_EQ(GetPipeCount(PipeConfig::P8_32x32_16x16), 8u);
    EXPECT_EQ(GetPipeCount(PipeConfig::P16_32x32_8x16), 16u);
}

TEST(TilingTables, TileSplit) {
    struct Case {
        TileMode mode;
        uint32_t bpp;
        uint32_t split;
    };
    // A micro tile is 8x8 elements, so Thin2DThin at 32 bits has 256 bytes, and its sample split
    // of 2 gives 512. At 8 bits, 64 * 2 = 128 is raised to 256; at 128 bits, 1024 * 2 = 2048 is
    // cut to 1024. Thickness counts as well: Thick2DXThick at 8 bits has 64 * 8 = 512 bytes.
    const Case cases[] = {
        // Depth orders take the tile mode's own split whatever the element size.
        {TileMode::Depth2DThin64, 8, 64},
        {TileMode::Depth2DThin64, 128, 64},
        {TileMode::Depth2DThin512, 16, 512},
        {TileMode::Depth2DThinPrt1K, 32, 1024},
        // Others: micro tile bytes times the sample split, kept within 256..1024.
        {TileMode::Thin2DThin, 8, 256},
        {TileMode::Thin2DThin, 32, 512},
        {TileMode::Thin2DThin, 128, 1024},
        {TileMode::Thin1DThin, 64, 512},
        {TileMode::Thick2DThick, 32, 1024},
        {TileMode::Thick2DXThick, 8, 512},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CalculateTileSplit(c.mode, GetArrayMode(c.mode), GetMicroTileMode(c.mode), c.bpp), c.split)
            << NameOf(c.mode) << " " << c.bpp;
}

// The mode is the log2 of the tile's bytes over 64. Those bytes are the micro tile's bytes times
// the samples, cut to the tile split, and a PRT array mode adds 8. The first case has 8 * 8 * 32 /
// 8 = 256 bytes, and log2(256 / 64) = 2.
TEST(TilingTables, MacroTileModeWorkedValues) {
    EXPECT_EQ(Macro(TileMode::Thin2DThin, 32, 1), 2u);
    // Four samples make 1024 bytes, but this depth mode's split cuts them to 64, and log2(1) = 0.
    EXPECT_EQ(Macro(TileMode::Depth2DThin64, 32, 4), 0u);
    EXPECT_EQ(Macro(TileMode::Display2DThinPrt, 32, 1), 10u);
    EXPECT_EQ(Macro(TileMode::Thin2DThin, 128, 16), 4u);  // the 1 KiB split caps the tile
    EXPECT_EQ(Macro(TileMode::Thick2DXThick, 8, 1), 3u);  // eight slices per micro tile
}

TEST(TilingTables, TilesUnderSixtyFourBytes) {
    // log2(0) counts as -1: a non-PRT mode gives a value no lookup accepts, a PRT mode 7.
    EXPECT_EQ(Macro(TileMode::Thin2DThin, 4, 1), 0xFFFFFFFFu);
    // 4 bits make a tile of 32 bytes, and 32 / 64 is 0 in integers, so the result is -1 + 8 = 7.
    EXPECT_EQ(Macro(TileMode::Thin2DThinPrt, 4, 1), 7u);
    // 7 bits make 56 bytes, still below 64; 8 bits make exactly 64, enough for mode 0.
    EXPECT_EQ(Macro(TileMode::Display2DThin, 7, 1), 0xFFFFFFFFu);
    EXPECT_EQ(Macro(TileMode::Display2DThin, 8, 1), 0u);
}

// Rows given for the console's own tables: width x height for 8, 16, 32, 64 and 128 bits.
TEST(TilingTables, MacroTileExtentCheckRows) {
    struct Row {
        bool alt;
        uint32_t samples;
        TileMode mode;
        std::array<MacroTileExtent, 5> entries;
    };
    // Depth2DThin64 keeps one extent for every element size because its 64-byte split gives each
    // of them macro tile mode 0. Display2DThin has that mode at 8 bits, hence the same 256x128
    // there.
    const Row rows[] = {
        {false, 1, TileMode::Display2DThin, {{{256, 128}, {128, 128}, {128, 64}, {128, 64}, {64, 64}}}},
        {false, 1, TileMode::Depth2DThin64, {{{256, 128}, {256, 128}, {256, 128}, {256, 128}, {256, 128}}}},
        {false, 1, TileMode::Thin2DThinPrt, {{{256, 256}, {256, 128}, {128, 128}, {128, 64}, {64, 64}}}},
        {false, 4, TileMode::Display2DThin, {{{128, 64}, {128, 64}, {128, 64}, {64, 64}, {64, 64}}}},
        {false, 1, TileMode::Thick2DXThick, {{{128, 64}, {64, 64}, {64, 64}, {64, 64}, {64, 64}}}},
        {true, 1, TileMode::Display2DThin, {{{256, 128}, {256, 128}, {128, 128}, {128, 128}, {128, 64}}}},
        {true, 1, TileMode::ThinThinPrt, {{{256, 256}, {256, 128}, {128, 128}, {128, 64}, {128, 32}}}},
        {true, 8, TileMode::Depth2DThinPrt1K, {{{128, 64}, {128, 32}, {128, 32}, {128, 32}, {128, 32}}}},
    };
    for (const Row& row : rows) {
        const auto& table = row.alt ? VideoCore::macro_tile_extents_alt : VideoCore::macro_tile_extents;
        // Turns a sample count into its log2: 1 gives 0, 4 gives 2, 8 gives 3. The count must not
        // be 0, which would wrap to a huge index.
        const uint32_t s = static_cast<uint32_t>(std::bit_width(row.samples)) - 1;
        for (uint32_t b = 0; b < 5; ++b) {
            const MacroTileExtent got = table[s][static_cast<uint32_t>(row.mode)][b];
            EXPECT_EQ(got, row.entries[b]) << (row.alt ? "alt " : "") << NameOf(row.mode) << " x" << row.samples
                                           << " " << (8u << b) << " bits: " << got.width << "x" << got.height;
        }
    }
}

TEST(TilingTables, MacroTileExtentsOfUntiledAndThreeDPrtModes) {
    for (const auto* table : {&VideoCore::macro_tile_extents, &VideoCore::macro_tile_extents_alt}) {
        for (uint32_t s = 0; s < 4; ++s) {
            for (uint32_t b = 0; b < 5; ++b) {
                // These modes have no macro tile extent, which the tables express as 0x0 at every
                // sample count and element size.
                for (uint32_t t : {5u, 8u, 9u, 13u, 19u})
                    EXPECT_EQ((*table)[s][t][b], (MacroTileExtent{0, 0})) << t;
                EXPECT_EQ((*table)[s][18][b], (*table)[s][17][b]) << s << " " << b;
                for (uint32_t t = 0; t < 27; ++t) {
                    const MacroTileExtent e = (*table)[s][t][b];
                    EXPECT_EQ(e.width == 0, e.height == 0) << t;
                }
            }
        }
    }
}

// One call that must end the process. It is stored rather than made, since it may run only inside
// the child of a death test.
struct Stop {
    const char* what;
    std::function<void()> call;
    // Matched as a regular expression anywhere in the child's error output, so part of the message
    // is enough, and special characters would need escaping.
    std::string message;
};

void ExpectStops(const std::vector<Stop>& stops) {
    // The threadsafe style starts the test program again for each death test and runs the test up
    // to the chosen one. The list must therefore come out the same, in the same order, on every
    // run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Stop& stop : stops)
        EXPECT_EXIT(stop.call(), testing::ExitedWithCode(23), stop.message) << stop.what;
}

TEST(TilingTablesDeathTest, UndefinedTileModesStopEveryLookup) {
    std::vector<Stop> stops;
    for (uint32_t t : {27u, 30u, 32u}) {
        const TileMode mode = Tm(t);
        const std::string m = "Unreachable code!\nUnknown tile mode = " + std::to_string(t);
        // The lambdas copy the mode because they run after this loop iteration has ended, when a
        // reference to it would dangle.
        stops.push_back({"GetArrayMode", [=] { (void)GetArrayMode(mode); }, m});
        stops.push_back({"GetMicroTileMode", [=] { (void)GetMicroTileMode(mode); }, m});
        stops.push_back({"GetPipeConfig", [=] { (void)GetPipeConfig(mode); }, m});
        stops.push_back({"GetAltPipeConfig", [=] { (void)GetAltPipeConfig(mode); }, m});
        stops.push_back({"GetSampleSplit", [=] { (void)GetSampleSplit(mode); }, m});
        stops.push_back({"GetTileSplitHw", [=] { (void)GetTileSplitHw(mode); }, m});
    }
    ExpectStops(stops);
}

TEST(TilingTablesDeathTest, OtherUndefinedValuesStop) {
    const auto macro = [](uint32_t v) { return static_cast<MacroTileMode>(v); };
    // CalculateMacrotileMode itself returns for the tiny tile; it is the lookup given its result
    // that stops, and the message shows -1 as the unsigned 4294967295.
    ExpectStops({
        {"macro 16", [=] { (void)GetBankHeight(macro(16)); }, "Unreachable code!\nUnknown macro tile mode = 16"},
        {"macro of a tiny tile", [=] { (void)GetNumBanks(CalculateMacrotileMode(TileMode::Thin2DThin, 4, 1)); },
         "Unknown macro tile mode = 4294967295"},
        {"bank width", [=] { (void)GetBankWidth(macro(99)); }, "Unknown macro tile mode = 99"},
        {"alt aspect", [=] { (void)GetAltMacrotileAspect(macro(17)); }, "Unknown macro tile mode = 17"},
        {"array mode 16", [] { (void)IsPrt(Am(16)); }, "Unreachable code!\nUnknown array mode = 16"},
        {"array mode 16 tiled", [] { (void)IsMacroTiled(Am(16)); }, "Unknown array mode = 16"},
        {"pipe config 1", [] { (void)GetPipeCount(static_cast<PipeConfig>(1)); },
         "Unreachable code!\nUnknown pipe config = 1"},
    });
}

TEST(TilingTablesDeathTest, MacroTileModeOfInvalidArguments) {
    std::vector<Stop> stops;
    // 0 and 3 are not powers of two, and 32 is above 16, which is still accepted.
    for (uint32_t samples : {0u, 3u, 32u})
        stops.push_back({"samples", [=] { (void)CalculateMacrotileMode(TileMode::Thin2DThin, 32, samples); },
                         "Assertion Failed!\nInvalid sample count"});
    for (uint32_t bpp : {0u, 129u})
        stops.push_back({"bpp", [=] { (void)CalculateMacrotileMode(TileMode::Thin2DThin, bpp, 1); },
                         "Assertion Failed!\nInvalid bpp"});
    // One sample and 32 bits are valid, so only the array mode can stop this call.
    stops.push_back({"1D", [] { (void)CalculateMacrotileMode(TileMode::Thin1DThin, 32, 1); },
                     "Assertion Failed!\nTile mode not macro tiled"});
    // Checked in order: the sample count first.
    stops.push_back({"order", [] { (void)CalculateMacrotileMode(TileMode::Thin1DThin, 0, 3); },
                     "Invalid sample count 3"});
    ExpectStops(stops);
}

}  // namespace
