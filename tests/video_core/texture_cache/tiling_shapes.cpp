/*
 * Works out the padded size and position of each mip level of a test surface. LayoutLevels shrinks
 * the shape level by level, aligns it to macro tiles or hands it to OneDimensional, and packs the
 * results one after another.
 */
#include "tests/video_core/texture_cache/tiling_shapes.h"

#include <algorithm>

namespace TilingReference {
namespace {

uint32_t AlignUp(uint32_t value, uint32_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

// Pitch and height aligned to 8, the pitch grown until a slice's thickness of micro tiles fills 256 bytes.
uint32_t OneDimensional(uint32_t& pitch, uint32_t& height, uint32_t bpp, uint32_t samples, uint32_t thickness) {
    pitch = AlignUp(pitch, 8);
    height = AlignUp(height, 8);
    uint32_t bytes = pitch * height * bpp * samples / 8;
    // Both references are updated, so the caller records the grown pitch. An 8x8 level at 8 bits,
    // one sample and thickness 1 starts at 64 bytes and ends with pitch 32 and 256 bytes.
    while (bytes * thickness % 256 != 0) {
        pitch += 8;
        bytes = pitch * height * bpp * samples / 8;
    }
    return bytes;
}

}  // namespace

std::vector<Level> LayoutLevels(const Shape& shape, AmdGpu::TileMode mode, uint32_t bpp, uint32_t samples) {
    const AmdGpu::ArrayMode array_mode = AmdGpu::GetArrayMode(mode);
    const uint32_t thickness = AmdGpu::GetMicroTileThickness(array_mode);
    const bool macro = AmdGpu::IsMacroTiled(array_mode);
    std::vector<Level> levels;
    uint32_t offset = 0;
    for (uint32_t m = 0; m < shape.levels; ++m) {
        uint32_t pitch = std::max(shape.width >> m, 1u);
        uint32_t height = std::max(shape.height >> m, 1u);
        // Volume depth halves with each level, while array layers keep their count.
        uint32_t depth = shape.volume ? std::max(shape.slices >> m, 1u) : 1;
        const uint32_t layers = shape.volume ? 1 : shape.slices;
        uint32_t slice_bytes;
        if (macro) {
            const uint32_t s = static_cast<uint32_t>(std::bit_width(samples)) - 1;
            // Table column by element width: 8 bits gives 0 and 128 gives 4; 96 rounds down to the
            // column of 64.
            const uint32_t b = static_cast<uint32_t>(std::bit_width(std::min(bpp, 128u))) - 4;
            const auto& table = shape.alt ? VideoCore::macro_tile_extents_alt : VideoCore::macro_tile_extents;
            const VideoCore::MacroTileExtent extent = table[s][static_cast<uint32_t>(mode)][b];
            // The size is compared before alignment. Level 0 is always macro-tiled, however small;
            // a later level smaller than the extent in either direction is not.
            if (m == 0 || (pitch >= extent.width && height >= extent.height)) {
                pitch = AlignUp(pitch, extent.width);
                height = AlignUp(height, extent.height);
                slice_bytes = (bpp * samples * pitch * height + 7) / 8;
            } else {
                slice_bytes = OneDimensional(pitch, height, bpp, samples, thickness);
            }
        } else {
            slice_bytes = OneDimensional(pitch, height, bpp, samples, thickness);
        }
        // Slices are stored in whole tile thicknesses, so depth 5 at thickness 4 takes 8, and each
        // array layer is padded likewise.
        depth = AlignUp(depth, thickness);
        const uint32_t size = depth * layers * slice_bytes;
        levels.push_back({size, pitch, height, offset});
        offset += size;
    }
    return levels;
}

}  // namespace TilingReference
