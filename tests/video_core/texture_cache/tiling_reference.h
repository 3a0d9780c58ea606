// A processor-side model of the console's surface addressing, written from the addressing rules on their own: the
// byte address of each element of a tiled surface, and the order in which the tiling engine lays the elements out
// linearly (levels one after another, each as rows of `pitch` elements, `height` rows per slice).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "video_core/amdgpu/tiling.h"
#include "video_core/texture_cache/image_info.h"

namespace TilingReference {

// size (bytes), pitch (elements), height (rows) and offset (bytes from the start of the surface) of a level.
using Level = VideoCore::MipInfo;

struct Surface {
    AmdGpu::TileMode tile_mode;
    uint32_t bpp;      // 8, 16, 32, 64, 96 or 128
    uint32_t samples;  // host sample count
    uint32_t bank_swizzle;
};

// The byte address of element (x, y, slice) of a level of `pitch` x `height`, from the start of the level. A
// macro-tiled level above the first that is not a whole number of macro tiles is addressed as 1D tiled, as it was
// sized.
uint32_t ElementAddress(const Surface& surface, uint32_t level, uint32_t x, uint32_t y, uint32_t slice,
                        uint32_t pitch, uint32_t height);

// For each linear element, the byte offset of its tiled place from the start of the surface.
std::vector<uint32_t> TiledOffsets(const Surface& surface, std::span<const Level> levels);

}  // namespace TilingReference
