// TEMPORARY: the least form of the PNG decoder that the save-data dialog's pictures go through, until that
// decoder exists. The overlay itself is overlay/zeltor_overlay.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ZeltorPng {

struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;  // RGBA, row by row
};

// Decodes a PNG file into RGBA. The least form decodes nothing: false, and the image stays empty.
bool LoadRgba(const std::string& path, Image& image);

}  // namespace ZeltorPng

#include "overlay/zeltor_overlay.h"
