// Surface shapes for the tiling tests: the guest layout of each level (aligned pitch and height, bytes, offset) by
// the console's sizing rules for linear, 1D-tiled and macro-tiled surfaces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/video_core/texture_cache/tiling_reference.h"

namespace TilingReference {

struct Shape {
    const char* name;
    uint32_t width;
    uint32_t height;
    uint32_t slices;  // array layers, or depth of a volume
    uint32_t levels;
    bool volume;
    uint32_t bank_swizzle;
    bool alt;  // sized by the alternate tables
};

// The levels of a surface of this shape, or an empty list when the tile mode cannot hold it.
std::vector<Level> LayoutLevels(const Shape& shape, AmdGpu::TileMode mode, uint32_t bpp, uint32_t samples);

}  // namespace TilingReference
