/*
 * Computes where an element of a tiled surface lies in memory. ElementAddress first places the
 * element inside its 8x8 micro tile through OrderOf and PixelIndex. A micro-tiled level then needs
 * just the tile's row-major position, while a macro-tiled one works out an offset within a single
 * pipe and bank, picks both with Pipe and Bank, and inserts their numbers above the low eight
 * address bits. TiledOffsets runs this over the linear elements of each level, and no state is
 * kept between calls.
 */
#include "tests/video_core/texture_cache/tiling_reference.h"

#include <algorithm>

namespace TilingReference {
namespace {

using AmdGpu::ArrayMode;

uint32_t Bit(uint32_t value, uint32_t n) {
    return (value >> n) & 1;
}

// One source bit of a pixel index: an axis (0 x, 1 y, 2 slice) and a bit of it; axis 3 gives zero.
struct Src {
    uint8_t axis;
    uint8_t bit;
};
constexpr Src X0{0, 0}, X1{0, 1}, X2{0, 2}, Y0{1, 0}, Y1{1, 1}, Y2{1, 2}, Z0{2, 0}, Z1{2, 1}, Z2{2, 2}, No{3, 0};
using Order = std::array<Src, 9>;

// Entry p of the result names the coordinate bit that becomes bit p of the pixel index. Modes
// other than Display, Thin and Depth reach the thick orders at the end, which also mix in slice
// bits.
Order OrderOf(AmdGpu::MicroTileMode mode, uint32_t bpp, uint32_t thickness) {
    using M = AmdGpu::MicroTileMode;
    if (mode == M::Display) {
        switch (bpp) {
        case 8:
            return {X0, X1, X2, Y1, Y0, Y2, No, No, No};
        case 16:
            return {X0, X1, X2, Y0, Y1, Y2, No, No, No};
        case 32:
            return {X0, X1, Y0, X2, Y1, Y2, No, No, No};
        case 64:
            return {X0, Y0, X1, X2, Y1, Y2, No, No, No};
        case 128:
            return {Y0, X0, X1, X2, Y1, Y2, No, No, No};
        // An unlisted width such as 96 gives index zero for every pixel, so all 64 elements of a
        // micro tile share one address.
        default:
            return {No, No, No, No, No, No, No, No, No};
        }
    }
    if (mode == M::Thin || mode == M::Depth)
        return {X0, Y0, X1, Y1, X2, Y2, No, No, No};
    // Only tiles 8 slices thick need a ninth index bit; without it the index stays below 256.
    const Src z2 = thickness == 8 ? Z2 : No;
    switch (bpp) {
    case 8:
    case 16:
        return {X0, Y0, X1, Y1, Z0, Z1, X2, Y2, z2};
    case 32:
        return {X0, Y0, X1, Z0, Y1, Z1, X2, Y2, z2};
    case 64:
    case 128:
        return {X0, Y0, Z0, X1, Y1, Z1, X2, Y2, z2};
    default:
        return {No, No, No, No, No, No, X2, Y2, z2};
    }
}

uint32_t PixelIndex(const Order& order, uint32_t x, uint32_t y, uint32_t z) {
    const uint32_t axes[4] = {x, y, z, 0};
    uint32_t index = 0;
    // In the thin order x = 3, y = 1 sets bits 0, 1 and 2, giving index 7. The orders pick no
    // coordinate bit above the third, so whole-surface coordinates can be passed in.
    for (uint32_t p = 0; p < order.size(); ++p)
        index |= Bit(axes[order[p].axis], order[p].bit) << p;
    return index;
}

bool Is3D(ArrayMode mode) {
    return mode == ArrayMode::Array3DTiledThin1 || mode == ArrayMode::Array3DTiledThick ||
           mode == ArrayMode::Array3DTiledXThick;
}

uint32_t Pipe(AmdGpu::PipeConfig config, uint32_t x, uint32_t y) {
    // Working in micro tiles keeps the pipe constant across a tile. With P8_32x32_16x16, x = 16, y
    // = 0 sets x4 alone, which feeds two of the equations and gives pipe 3.
    const uint32_t tx = x / 8, ty = y / 8;
    const uint32_t x3 = Bit(tx, 0), x4 = Bit(tx, 1), x5 = Bit(tx, 2);
    const uint32_t y3 = Bit(ty, 0), y4 = Bit(ty, 1), y5 = Bit(ty, 2);
    switch (config) {
    case AmdGpu::PipeConfig::P2:
        return x3 ^ y3;
    case AmdGpu::PipeConfig::P8_32x32_8x16:
        return (x4 ^ y3 ^ x5) | (x3 ^ y4) << 1 | (x5 ^ y5) << 2;
    case AmdGpu::PipeConfig::P8_32x32_16x16:
        return (x3 ^ y3 ^ x4) | (x4 ^ y4) << 1 | (x5 ^ y5) << 2;
    default:
        return 0;
    }
}

uint32_t Bank(uint32_t banks, uint32_t bank_width, uint32_t bank_height, uint32_t pipes, uint32_t x, uint32_t y) {
    // The bank inputs step every bank_width * pipes tiles across and every bank_height tiles down.
    // With 16 banks, 8 pipes and both bank sizes 1, (64, 0) gives bank 1 but (0, 8) gives bank 8,
    // since the y bits enter in reverse order.
    const uint32_t tx = x / 8 / (bank_width * pipes), ty = y / 8 / bank_height;
    uint32_t xb[4], yb[4];
    for (uint32_t i = 0; i < 4; ++i) {
        xb[i] = Bit(tx, i);
        yb[i] = Bit(ty, i);
    }
    switch (banks) {
    case 16:
        return (xb[0] ^ yb[3]) | (xb[1] ^ yb[2] ^ yb[3]) << 1 | (xb[2] ^ yb[1]) << 2 | (xb[3] ^ yb[0]) << 3;
    case 8:
        return (xb[0] ^ yb[2]) | (xb[1] ^ yb[1] ^ yb[2]) << 1 | (xb[2] ^ yb[0]) << 2;
    case 4:
        return (xb[0] ^ yb[1]) | (xb[1] ^ yb[0]) << 1;
    case 2:
        return xb[0] ^ yb[0];
    default:
        return 0;
    }
}

}  // namespace

uint32_t ElementAddress(const Surface& s, uint32_t level, uint32_t x, uint32_t y, uint32_t slice, uint32_t pitch,
                        uint32_t height) {
    const ArrayMode array_mode = AmdGpu::GetArrayMode(s.tile_mode);
    const AmdGpu::MicroTileMode micro = AmdGpu::GetMicroTileMode(s.tile_mode);
    const uint32_t thick = AmdGpu::GetMicroTileThickness(array_mode);
    const uint32_t b = s.bpp, n = s.samples;
    const uint32_t pixel = PixelIndex(OrderOf(micro, b, thick), x, y, slice);
    // Sample 0 throughout: only the pixel's own offset remains.
    uint32_t element_offset = (micro == AmdGpu::MicroTileMode::Depth ? pixel * b * n : pixel * b) / 8;
    uint32_t micro_tile_bytes = 64 * thick * b * n / 8;

    // Captures by reference, so it must run before the tile split below shrinks element_offset and
    // micro_tile_bytes; both calls do.
    const auto micro_tiled = [&] {
        const uint32_t slice_bytes = (pitch * height * thick * b * n + 7) / 8;
        const uint32_t tile_offset = ((y / 8) * (pitch / 8) + x / 8) * micro_tile_bytes;
        return (slice / thick) * slice_bytes + tile_offset + element_offset;
    };
    if (!AmdGpu::IsMacroTiled(array_mode))
        return micro_tiled();

    const AmdGpu::PipeConfig pipe_config = AmdGpu::GetPipeConfig(s.tile_mode);
    const uint32_t pipes = pipe_config == AmdGpu::PipeConfig::P2 ? 2 : 8;
    const uint32_t pipe_bits = pipe_config == AmdGpu::PipeConfig::P2 ? 1 : 3;
    const AmdGpu::MacroTileMode macro = AmdGpu::CalculateMacrotileMode(s.tile_mode, b, n);
    const uint32_t bank_width = AmdGpu::GetBankWidth(macro);
    const uint32_t bank_height = AmdGpu::GetBankHeight(macro);
    const uint32_t banks = AmdGpu::GetNumBanks(macro);
    // Log2 of the bank count, which has to be a power of two here and for the bank mask further
    // down.
    const uint32_t bank_bits = static_cast<uint32_t>(std::bit_width(banks)) - 1;
    const uint32_t aspect = AmdGpu::GetMacrotileAspect(macro);
    const uint32_t tile_split = AmdGpu::CalculateTileSplit(s.tile_mode, array_mode, micro, b);

    // With both bank sizes 1, 8 pipes, 16 banks and aspect 2 a macro tile is 128 by 64 elements,
    // or 128 micro tiles: one for each pair of pipe and bank.
    const uint32_t macro_pitch = 8 * bank_width * pipes * aspect;
    const uint32_t macro_height = 8 * bank_height * banks / aspect;
    // A level above the first that is not a whole number of macro tiles was sized as 1D tiled.
    if (level > 0 && (pitch % macro_pitch != 0 || height % macro_height != 0))
        return micro_tiled();

    uint32_t slices_per_tile = 1, split_slice = 0;
    // A thin micro tile larger than the split is spread over several slices. At 2048 bytes with a
    // split of 1024, element offset 1280 becomes offset 256 in split slice 1, and each surface
    // slice takes up two.
    if (micro_tile_bytes > tile_split && thick == 1) {
        slices_per_tile = micro_tile_bytes / tile_split;
        split_slice = element_offset / tile_split;
        element_offset %= tile_split;
        micro_tile_bytes = tile_split;
    }
    // The part of a macro tile held by one pipe and bank. The offsets built from it count within
    // that pair, not within the whole surface.
    const uint32_t macro_bytes = micro_tile_bytes * (macro_pitch / 8) * (macro_height / 8) / (pipes * banks);
    const uint32_t per_row = pitch / macro_pitch;
    const uint32_t macro_offset = ((y / macro_height) * per_row + x / macro_pitch) * macro_bytes;
    const uint32_t slice_bytes = per_row * (height / macro_height) * macro_bytes;
    const uint32_t slice_offset = slice_bytes * (split_slice + slices_per_tile * (slice / thick));
    const uint32_t tile_offset = (((y / 8) % bank_height) * bank_width + ((x / 8) / pipes) % bank_width) *
                                 micro_tile_bytes;
    const uint32_t total = slice_offset + macro_offset + element_offset + tile_offset;

    // The total above already used the full coordinates, so wrapping here affects just the pipe
    // and bank choice, which then repeats in every macro tile.
    if (AmdGpu::IsPrt(array_mode)) {
        x %= macro_pitch;
        y %= macro_height;
    }
    uint32_t pipe = Pipe(pipe_config, x, y);
    if (Is3D(array_mode))
        pipe ^= (std::max(1u, pipes / 2 - 1) * (slice / thick)) & (pipes - 1);

    uint32_t bank = Bank(banks, bank_width, bank_height, pipes, x, y);
    uint32_t slice_rotation = 0;
    switch (array_mode) {
    case ArrayMode::Array2DTiledThin1:
    case ArrayMode::Array2DTiledThick:
    case ArrayMode::Array2DTiledXThick:
        slice_rotation = (banks / 2 - 1) * (slice / thick);
        break;
    case ArrayMode::Array3DTiledThin1:
    case ArrayMode::Array3DTiledThick:
    case ArrayMode::Array3DTiledXThick:
        // The pipe XOR took the low part of this product and the division carries the rest into
        // the bank: with 8 pipes, tile layer 3 gives 9, so 1 goes to the pipe and 1 to the bank.
        slice_rotation = std::max(1u, pipes / 2 - 1) * (slice / thick) / pipes;
        break;
    default:
        break;
    }
    uint32_t split_rotation = 0;
    if (array_mode == ArrayMode::Array2DTiledThin1 || array_mode == ArrayMode::ArrayPrt2DTiledThin1 ||
        array_mode == ArrayMode::ArrayPrt3DTiledThin1 || array_mode == ArrayMode::Array3DTiledThin1)
        split_rotation = (banks / 2 + 1) * split_slice;
    // The mask wraps the swizzle and rotations back into the range of valid banks, keeping them
    // out of the higher address bits.
    bank = ((bank ^ (s.bank_swizzle + slice_rotation)) ^ split_rotation) & (banks - 1);

    // With 8 pipes and 16 banks, total 0x340, pipe 5 and bank 9 give 0x40 | 0x500 | 0x4800 |
    // 0x18000 = 0x1CD40.
    return (total & 255) | pipe << 8 | bank << (8 + pipe_bits) | (total >> 8) << (8 + pipe_bits + bank_bits);
}

std::vector<uint32_t> TiledOffsets(const Surface& s, std::span<const Level> levels) {
    const uint32_t e = s.bpp / 8;
    std::vector<uint32_t> offsets;
    for (uint32_t m = 0; m < levels.size(); ++m) {
        const Level& level = levels[m];
        const uint32_t count = level.size / e;
        // The count comes from the level's byte size, so padding and all slices are included. With
        // pitch 16 and height 8, r = 150 is x = 6, y = 1, slice 1.
        for (uint32_t r = 0; r < count; ++r) {
            const uint32_t x = r % level.pitch;
            const uint32_t y = (r / level.pitch) % level.height;
            const uint32_t slice = r / (level.pitch * level.height);
            offsets.push_back(level.offset + ElementAddress(s, m, x, y, slice, level.pitch, level.height));
        }
    }
    return offsets;
}

}  // namespace TilingReference
