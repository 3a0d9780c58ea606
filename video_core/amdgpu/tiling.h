// The console GPU's fixed tiling configuration: what each tile mode means (array mode, micro-tile order, pipes,
// sample and tile split), the bank parameters of each macro-tile mode, the two rules derived from them (tile split
// and macro-tile mode), and the macro-tile extents that surface sizing reads, computed from those rules at compile
// time.
//
// Every lookup checks its argument: an undefined value stops the process with a critical "Debug" line.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <string_view>

namespace AmdGpu {

// The values are row numbers of kTileModes, so an enumerator and its row must change together. 27
// to 30 have no enumerator and no filled row.
enum class TileMode : uint32_t {
    Depth2DThin64 = 0,
    Depth2DThin128 = 1,
    Depth2DThin256 = 2,
    Depth2DThin512 = 3,
    Depth2DThin1K = 4,
    Depth1DThin = 5,
    Depth2DThinPrt256 = 6,
    Depth2DThinPrt1K = 7,
    DisplayLinearAligned = 8,
    Display1DThin = 9,
    Display2DThin = 10,
    DisplayThinPrt = 11,
    Display2DThinPrt = 12,
    Thin1DThin = 13,
    Thin2DThin = 14,
    Thin3DThin = 15,
    ThinThinPrt = 16,
    Thin2DThinPrt = 17,
    Thin3DThinPrt = 18,
    Thick1DThick = 19,
    Thick2DThick = 20,
    Thick3DThick = 21,
    ThickThickPrt = 22,
    Thick2DThickPrt = 23,
    Thick3DThickPrt = 24,
    Thick2DXThick = 25,
    Thick3DXThick = 26,
    DisplayLinearGeneral = 31,
};

// The values index kArrayModes. Their order matters too: IsMacroTiled takes 0 to 3 as linear or
// micro tiled and everything above as macro tiled.
enum class ArrayMode : uint32_t {
    ArrayLinearGeneral = 0,
    ArrayLinearAligned = 1,
    Array1DTiledThin1 = 2,
    Array1DTiledThick = 3,
    Array2DTiledThin1 = 4,
    ArrayPrtTiledThin1 = 5,
    ArrayPrt2DTiledThin1 = 6,
    Array2DTiledThick = 7,
    Array2DTiledXThick = 8,
    ArrayPrtTiledThick = 9,
    ArrayPrt2DTiledThick = 10,
    ArrayPrt3DTiledThin1 = 11,
    Array3DTiledThin1 = 12,
    Array3DTiledThick = 13,
    Array3DTiledXThick = 14,
    ArrayPrt3DTiledThick = 15,
};

// The order of the 64 pixels of an 8x8 micro tile. Depth is the thin order with all samples of a pixel together;
// Thick spans several slices.
enum class MicroTileMode : uint32_t {
    Display = 0,
    Thin = 1,
    Depth = 2,
    Thick = 4,
};

// The values are sparse, so GetPipeCount maps them with a switch instead of a table.
enum class PipeConfig : uint32_t {
    P2 = 0,
    P8_32x32_8x16 = 10,
    P8_32x32_16x16 = 12,
    P16_32x32_8x16 = 16,
};

// log2 of the bytes of one (possibly split) micro tile over 64, plus 8 for partially resident array modes: 0 to 15.
enum class MacroTileMode : uint32_t {};

namespace Tiling {

// One tile mode's fixed properties. An empty name marks the row as undefined, and TileModeOf
// relies on that, so a new row needs a name.
struct TileModeRow {
    std::string_view name;  // empty for the undefined values 27 to 30
    ArrayMode array_mode;
    MicroTileMode micro_tile_mode;
    PipeConfig pipe_config;
    PipeConfig alt_pipe_config;
    // Multiplies the bytes of a one-sample micro tile to give the tile split; the result is not
    // used for depth orders.
    uint32_t sample_split;
    // TileSplitOf returns this for depth orders alone; other orders derive their split from
    // sample_split.
    uint32_t tile_split_hw;  // bytes
};

// Bank parameters in two sets: the first three go with pipe_config, the alt three with
// alt_pipe_config. Mixing the sets gives wrong macro-tile extents.
struct MacroTileModeRow {
    uint32_t bank_height;
    uint32_t num_banks;
    uint32_t aspect;
    uint32_t alt_bank_height;
    uint32_t alt_num_banks;
    uint32_t alt_aspect;
};

// Thickness is the number of slices one micro tile spans: 1, 4 or 8. The prt flag moves a mode to
// the upper half of kMacroTileModes.
struct ArrayModeRow {
    uint32_t thickness;
    bool prt;
};

// Covers the whole range of a 5-bit tile mode index, 0 to 31, including the undefined values.
inline constexpr uint32_t kNumTileModes = 32;

// clang-format off
inline constexpr std::array<TileModeRow, kNumTileModes> kTileModes = [] {
    using A = ArrayMode;
    using M = MicroTileMode;
    constexpr PipeConfig P8a = PipeConfig::P8_32x32_8x16;
    constexpr PipeConfig P8b = PipeConfig::P8_32x32_16x16;
    constexpr PipeConfig P16 = PipeConfig::P16_32x32_8x16;
    // Value-initialised, so rows 27 to 30, which are not assigned below, keep the empty name that
    // marks them undefined.
    std::array<TileModeRow, kNumTileModes> rows{};
    rows[0]  = {"Depth2DThin64",        A::Array2DTiledThin1,    M::Depth,   P8b, P16, 1, 64};
    rows[1]  = {"Depth2DThin128",       A::Array2DTiledThin1,    M::Depth,   P8b, P16, 1, 128};
    rows[2]  = {"Depth2DThin256",       A::Array2DTiledThin1,    M::Depth,   P8b, P16, 1, 256};
    rows[3]  = {"Depth2DThin512",       A::Array2DTiledThin1,    M::Depth,   P8b, P16, 1, 512};
    rows[4]  = {"Depth2DThin1K",        A::Array2DTiledThin1,    M::Depth,   P8b, P16, 1, 1024};
    rows[5]  = {"Depth1DThin",          A::Array1DTiledThin1,    M::Depth,   P8b, P16, 1, 64};
    rows[6]  = {"Depth2DThinPrt256",    A::ArrayPrt2DTiledThin1, M::Depth,   P8b, P16, 1, 256};
    rows[7]  = {"Depth2DThinPrt1K",     A::ArrayPrt2DTiledThin1, M::Depth,   P8b, P16, 1, 1024};
    rows[8]  = {"DisplayLinearAligned", A::ArrayLinearAligned,   M::Display, P8b, P16, 1, 64};
    rows[9]  = {"Display1DThin",        A::Array1DTiledThin1,    M::Display, P8b, P16, 1, 64};
    rows[10] = {"Display2DThin",        A::Array2DTiledThin1,    M::Display, P8b, P16, 2, 64};
    rows[11] = {"DisplayThinPrt",       A::ArrayPrtTiledThin1,   M::Display, P8a, P16, 2, 64};
    rows[12] = {"Display2DThinPrt",     A::ArrayPrt2DTiledThin1, M::Display, P8b, P16, 2, 64};
    rows[13] = {"Thin1DThin",           A::Array1DTiledThin1,    M::Thin,    P8b, P16, 1, 64};
    rows[14] = {"Thin2DThin",           A::Array2DTiledThin1,    M::Thin,    P8b, P16, 2, 64};
    rows[15] = {"Thin3DThin",           A::Array3DTiledThin1,    M::Thin,    P8a, P16, 2, 64};
    rows[16] = {"ThinThinPrt",          A::ArrayPrtTiledThin1,   M::Thin,    P8a, P16, 2, 64};
    rows[17] = {"Thin2DThinPrt",        A::ArrayPrt2DTiledThin1, M::Thin,    P8b, P16, 2, 64};
    // Array3DTiledThin1 has no prt flag, so CalculateMacrotileMode gives this mode an index in the
    // lower half; BuildMacroTileExtents adds the 8 itself.
    rows[18] = {"Thin3DThinPrt",        A::Array3DTiledThin1,    M::Thin,    P8b, P16, 2, 64};
    rows[19] = {"Thick1DThick",         A::Array1DTiledThick,    M::Thick,   P8b, P16, 1, 64};
    rows[20] = {"Thick2DThick",         A::Array2DTiledThick,    M::Thick,   P8b, P16, 1, 64};
    rows[21] = {"Thick3DThick",         A::Array3DTiledThick,    M::Thick,   P8a, P16, 1, 64};
    rows[22] = {"ThickThickPrt",        A::ArrayPrtTiledThick,   M::Thick,   P8a, P16, 1, 64};
    rows[23] = {"Thick2DThickPrt",      A::ArrayPrt2DTiledThick, M::Thick,   P8b, P16, 1, 64};
    rows[24] = {"Thick3DThickPrt",      A::ArrayPrt3DTiledThick, M::Thick,   P8a, P16, 1, 64};
    rows[25] = {"Thick2DXThick",        A::Array2DTiledXThick,   M::Thick,   P8b, P16, 1, 64};
    rows[26] = {"Thick3DXThick",        A::Array3DTiledXThick,   M::Thick,   P8a, P16, 1, 64};
    // Sits outside the 27 modes of the extent tables, so it must not be used to index them.
    rows[31] = {"DisplayLinearGeneral", A::ArrayLinearGeneral,   M::Display, PipeConfig::P2, PipeConfig::P2, 1, 64};
    return rows;
}();

// Indexed by MacroTileMode: rows 0 to 7 serve ordinary array modes and 8 to 15 partially resident
// ones. Within each half the row is log2 of the tile bytes over 64, so row 2 is for 256 bytes and
// row 10 for 256 bytes partially resident.
inline constexpr std::array<MacroTileModeRow, 16> kMacroTileModes = {{
    {4, 16, 4, 4, 8, 2},   {2, 16, 2, 4, 8, 2},  {1, 16, 2, 2, 8, 1},  {1, 16, 2, 2, 8, 1},
    {1, 8, 1, 1, 8, 1},    {1, 4, 1, 1, 8, 1},   {1, 2, 1, 1, 4, 1},   {1, 2, 1, 1, 2, 1},
    {8, 16, 4, 4, 16, 2},  {4, 16, 4, 4, 8, 2},  {2, 16, 2, 2, 8, 1},  {1, 16, 2, 1, 8, 1},
    {1, 8, 1, 1, 4, 1},    {1, 4, 1, 1, 4, 1},   {1, 2, 1, 1, 2, 1},   {1, 2, 1, 1, 2, 1},
}};

// Indexed by ArrayMode, so the order must follow that enum. Entry 3, Array1DTiledThick, is 4
// slices thick although it is not macro tiled.
inline constexpr std::array<ArrayModeRow, 16> kArrayModes = {{
    {1, false}, {1, false}, {1, false}, {4, false}, {1, false}, {1, true},  {1, true},  {4, false},
    {8, false}, {4, true},  {4, true},  {1, true},  {1, false}, {4, false}, {8, false}, {4, true},
}};
// clang-format on

// The stops of the lookups; each logs its message and ends the process.
[[noreturn]] void UnknownTileMode(uint32_t value);
// None of these is constexpr, so a constant evaluation that reaches one fails to compile. The
// extent tables below are therefore checked while they are built.
[[noreturn]] void UnknownMacroTileMode(uint32_t value);
[[noreturn]] void UnknownArrayMode(uint32_t value);
[[noreturn]] void UnknownPipeConfig(uint32_t value);
[[noreturn]] void InvalidSampleCount(uint32_t value);
[[noreturn]] void InvalidBpp(uint32_t value);
[[noreturn]] void NotMacroTiled();

// The returned reference points into a constant table and stays valid for the whole program.
constexpr const TileModeRow& TileModeOf(TileMode mode) {
    const uint32_t value = static_cast<uint32_t>(mode);
    // The range test must come first, as the name test already indexes the table. It rejects 32
    // and up; the empty name rejects 27 to 30.
    if (value >= kNumTileModes || kTileModes[value].name.empty()) [[unlikely]]
        UnknownTileMode(value);
    return kTileModes[value];
}

constexpr const MacroTileModeRow& MacroTileModeOf(MacroTileMode mode) {
    const uint32_t value = static_cast<uint32_t>(mode);
    // Also catches the 0xFFFFFFFF that CalculateMacrotileMode gives for a tile smaller than 64
    // bytes.
    if (value >= kMacroTileModes.size()) [[unlikely]]
        UnknownMacroTileMode(value);
    return kMacroTileModes[value];
}

constexpr const ArrayModeRow& ArrayModeOf(ArrayMode mode) {
    const uint32_t value = static_cast<uint32_t>(mode);
    // All 16 values have a row, so a range test is enough here, with no check for undefined
    // entries.
    if (value >= kArrayModes.size()) [[unlikely]]
        UnknownArrayMode(value);
    return kArrayModes[value];
}

}  // namespace Tiling

// The enumerator name; empty for an undefined value.
constexpr std::string_view NameOf(TileMode mode) {
    // Reads the table directly instead of through TileModeOf, so an undefined value does not end
    // the process: 28 finds an unfilled row, and 40 fails the range test.
    const uint32_t value = static_cast<uint32_t>(mode);
    return value < Tiling::kNumTileModes ? Tiling::kTileModes[value].name : std::string_view{};
}

constexpr ArrayMode GetArrayMode(TileMode mode) {
    return Tiling::TileModeOf(mode).array_mode;
}
constexpr MicroTileMode GetMicroTileMode(TileMode mode) {
    return Tiling::TileModeOf(mode).micro_tile_mode;
}
constexpr PipeConfig GetPipeConfig(TileMode mode) {
    return Tiling::TileModeOf(mode).pipe_config;
}
constexpr PipeConfig GetAltPipeConfig(TileMode mode) {
    return Tiling::TileModeOf(mode).alt_pipe_config;
}
constexpr uint32_t GetSampleSplit(TileMode mode) {
    return Tiling::TileModeOf(mode).sample_split;
}
constexpr uint32_t GetTileSplitHw(TileMode mode) {
    return Tiling::TileModeOf(mode).tile_split_hw;
}

// The width is the same for all macro-tile modes; the lookup is made just for its check, so an
// undefined mode still stops.
constexpr uint32_t GetBankWidth(MacroTileMode mode) {
    (void)Tiling::MacroTileModeOf(mode);
    return 1;
}
// Counted in micro tiles, so BuildMacroTileExtents multiplies it by 8 to get rows of elements.
constexpr uint32_t GetBankHeight(MacroTileMode mode) {
    return Tiling::MacroTileModeOf(mode).bank_height;
}
constexpr uint32_t GetNumBanks(MacroTileMode mode) {
    return Tiling::MacroTileModeOf(mode).num_banks;
}
// Widens the macro tile and divides its height by the same factor, leaving the area unchanged.
constexpr uint32_t GetMacrotileAspect(MacroTileMode mode) {
    return Tiling::MacroTileModeOf(mode).aspect;
}
constexpr uint32_t GetAltBankHeight(MacroTileMode mode) {
    return Tiling::MacroTileModeOf(mode).alt_bank_height;
}
constexpr uint32_t GetAltNumBanks(MacroTileMode mode) {
    return Tiling::MacroTileModeOf(mode).alt_num_banks;
}
constexpr uint32_t GetAltMacrotileAspect(MacroTileMode mode) {
    return Tiling::MacroTileModeOf(mode).alt_aspect;
}

// The lookup is there for its check: without it, an undefined value such as 16 would pass the
// comparison and count as macro tiled.
constexpr bool IsMacroTiled(ArrayMode mode) {
    (void)Tiling::ArrayModeOf(mode);
    return static_cast<uint32_t>(mode) > 3;
}
constexpr bool IsPrt(ArrayMode mode) {
    return Tiling::ArrayModeOf(mode).prt;
}
constexpr uint32_t GetMicroTileThickness(ArrayMode mode) {
    return Tiling::ArrayModeOf(mode).thickness;
}

// There is no default case: a value that matches no enumerator, such as 11, falls out of the
// switch to the stop at the end, which does not return.
constexpr uint32_t GetPipeCount(PipeConfig config) {
    switch (config) {
    case PipeConfig::P2:
        return 2;
    case PipeConfig::P8_32x32_8x16:
    case PipeConfig::P8_32x32_16x16:
        return 8;
    case PipeConfig::P16_32x32_8x16:
        return 16;
    }
    Tiling::UnknownPipeConfig(static_cast<uint32_t>(config));
}

namespace Tiling {
// The split of one micro tile of `micro_tile_bytes` (one sample): the tile mode's sample split applied and kept
// within 256..1024 bytes, or the tile mode's own split for depth orders.
constexpr uint32_t TileSplitOf(TileMode mode, MicroTileMode micro, uint32_t micro_tile_bytes) {
    // For Thin2DThin, whose sample split is 2, 32 bits per element gives 256 * 2 = 512 bytes, kept
    // as it is. 8 bits gives 64 * 2 = 128, raised to 256, and 128 bits gives 1024 * 2 = 2048,
    // lowered to 1024.
    uint32_t split = micro_tile_bytes * GetSampleSplit(mode);
    split = split < 256 ? 256 : (split > 1024 ? 1024 : split);
    // A depth order drops the value computed above, so its split can be below 256, as with the 64
    // bytes of Depth2DThin64.
    return micro == MicroTileMode::Depth ? GetTileSplitHw(mode) : split;
}
}  // namespace Tiling

// Tile split in bytes.
constexpr uint32_t CalculateTileSplit(TileMode mode, ArrayMode array_mode, MicroTileMode micro, uint32_t bpp) {
    // Bits of 64 pixels over the thickness, turned into bytes: 32 bits and thickness 1 give 256.
    // Dividing last keeps depths below 8 bits exact.
    const uint32_t micro_tile_bytes = GetMicroTileThickness(array_mode) * bpp * 64 / 8;
    return Tiling::TileSplitOf(mode, micro, micro_tile_bytes);
}

// A tile of fewer than 64 bytes gives log2(0), counted as -1: 0xFFFFFFFF, which no macro-tile lookup accepts, or
// 7 for a partially resident mode.
constexpr MacroTileMode CalculateMacrotileMode(TileMode mode, uint32_t bpp, uint32_t num_samples) {
    // Accepts 1, 2, 4, 8 and 16.
    if (num_samples == 0 || num_samples > 16 || !std::has_single_bit(num_samples)) [[unlikely]]
        Tiling::InvalidSampleCount(num_samples);
    // Bounds the products below: the largest tile, 128 bits at thickness 8, is 8192 bytes, or
    // 131072 with 16 samples, well within 32 bits.
    if (bpp < 1 || bpp > 128) [[unlikely]]
        Tiling::InvalidBpp(bpp);
    const ArrayMode array_mode = GetArrayMode(mode);
    if (!IsMacroTiled(array_mode)) [[unlikely]]
        Tiling::NotMacroTiled();
    const uint32_t micro_tile_bytes = bpp * 64 * GetMicroTileThickness(array_mode) / 8;
    const uint32_t split = Tiling::TileSplitOf(mode, GetMicroTileMode(mode), micro_tile_bytes);
    // The smaller of the whole tile and the split. Depth2DThin256 at 32 bits and 4 samples has
    // 1024 bytes, capped at 256; that is 4 units, log2 2, so macro-tile mode 2.
    const uint32_t tile_bytes = micro_tile_bytes * num_samples < split ? micro_tile_bytes * num_samples : split;
    const uint32_t units = tile_bytes / 64;
    // bit_width is one more than the floor of log2, so 4 units give 3 - 1 = 2. As splits never
    // exceed 1024 bytes, units is at most 16 and the log2 at most 4.
    const uint32_t log2 = units == 0 ? ~0u : static_cast<uint32_t>(std::bit_width(units)) - 1;
    // Thin2DThinPrt at 32 bits and 1 sample has 256 bytes, so 2 + 8 = 10.
    return static_cast<MacroTileMode>(log2 + (IsPrt(array_mode) ? 8u : 0u));
}

}  // namespace AmdGpu

namespace VideoCore {

// Size of one macro tile in elements, not bytes. Zero in both fields means there is no macro tile,
// so test for it before dividing by either.
struct MacroTileExtent {
    uint32_t width;
    uint32_t height;
    constexpr bool operator==(const MacroTileExtent&) const = default;
};

// [sample count 1, 2, 4, 8][tile mode 0..26][8, 16, 32, 64, 128 bits per element]; {0, 0} for tile modes that are
// not macro tiled.
using MacroTileExtentTable = std::array<std::array<std::array<MacroTileExtent, 5>, 27>, 4>;

namespace Detail {
// Fills one table for either the base or the alternate pipe and bank parameters. It runs at
// compile time, so a combination that any lookup rejects breaks the build.
constexpr MacroTileExtentTable BuildMacroTileExtents(bool alt) {
    MacroTileExtentTable table{};
    for (uint32_t s = 0; s < 4; ++s) {
        // Ends at 26, before the undefined modes, whose lookup would stop.
        for (uint32_t t = 0; t < 27; ++t) {
            const auto mode = static_cast<AmdGpu::TileMode>(t);
            // Must come before CalculateMacrotileMode, which stops for these modes. Modes 5, 8, 9,
            // 13 and 19 are skipped and keep their zero extents.
            if (!AmdGpu::IsMacroTiled(AmdGpu::GetArrayMode(mode)))
                continue;
            for (uint32_t b = 0; b < 5; ++b) {
                // The loop counters are logarithms: b = 2 means 32 bits and s = 2 means 4 samples.
                // The smallest case, 8 bits with one sample, fills exactly 64 bytes, so the log2
                // of zero cannot occur here.
                uint32_t macro = static_cast<uint32_t>(AmdGpu::CalculateMacrotileMode(mode, 8u << b, 1u << s));
                // Thin3DThinPrt keeps a non-PRT array mode but is laid out with the partially resident banks.
                if (mode == AmdGpu::TileMode::Thin3DThinPrt)
                    macro += 8;
                const auto m = static_cast<AmdGpu::MacroTileMode>(macro);
                // Pipes, bank height, banks and aspect must all follow the same alt choice, as
                // together they describe one layout.
                const uint32_t pipes =
                    AmdGpu::GetPipeCount(alt ? AmdGpu::GetAltPipeConfig(mode) : AmdGpu::GetPipeConfig(mode));
                const uint32_t bank_height = alt ? AmdGpu::GetAltBankHeight(m) : AmdGpu::GetBankHeight(m);
                const uint32_t banks = alt ? AmdGpu::GetAltNumBanks(m) : AmdGpu::GetNumBanks(m);
                const uint32_t aspect = alt ? AmdGpu::GetAltMacrotileAspect(m) : AmdGpu::GetMacrotileAspect(m);
                // An 8x8 micro tile is repeated across pipes and banks. Thin2DThin at 32 bits and
                // 1 sample uses row 2: width 8 * 1 * 8 * 2 = 128, height 8 * 1 * 16 / 2 = 64. With
                // alt, 16 pipes, 8 banks, bank height 2 and aspect 1 give 128 by 128.
                table[s][t][b] = {8 * AmdGpu::GetBankWidth(m) * pipes * aspect, 8 * bank_height * banks / aspect};
            }
        }
    }
    return table;
}
}  // namespace Detail

// Index with log2 of the sample count, the tile mode and log2 of the bytes per element. 16 samples
// and tile modes above 26 lie outside the table, and indexing does not check for them.
inline constexpr MacroTileExtentTable macro_tile_extents = Detail::BuildMacroTileExtents(false);
// Same indices as the table above, from the alternate pipe and bank parameters.
inline constexpr MacroTileExtentTable macro_tile_extents_alt = Detail::BuildMacroTileExtents(true);

}  // namespace VideoCore
