// Surfaces for the tiling tests and the benchmark: image descriptions of a few shapes, sized by the image
// description's own rules, and guest data whose every element tells where it lies.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "video_core/amdgpu/tiling.h"
#include "video_core/texture_cache/image_info.h"

namespace TilingCases {

struct Shape {
    const char* name;
    uint32_t width;
    uint32_t height;
    uint32_t slices;  // array layers, or the depth of a volume
    uint32_t levels;
    bool volume;
    uint8_t bank_swizzle;
    bool alt;  // sized by the alternate tables
};

inline constexpr Shape kShapes[] = {
    {"odd", 100, 70, 1, 1, false, 0, false},      {"mips", 72, 40, 1, 4, false, 0, false},
    {"array", 40, 24, 3, 1, false, 0, false},     {"volume", 24, 16, 9, 2, true, 0, false},
    {"swizzle", 64, 64, 2, 1, false, 5, false},   {"alternate", 48, 48, 1, 2, false, 0, true},
};

inline constexpr uint32_t kBitsPerElement[] = {8, 16, 32, 64, 96, 128};

// A tiled description of the shape, its levels and guest size filled in.
inline VideoCore::ImageInfo MakeInfo(const Shape& shape, AmdGpu::TileMode mode, uint32_t bpp, uint32_t samples = 1) {
    VideoCore::ImageInfo info;
    info.tile_mode = mode;
    info.array_mode = AmdGpu::GetArrayMode(mode);
    info.props = VideoCore::Tiled | (shape.volume ? VideoCore::Volume : 0u);
    info.type = shape.volume ? AmdGpu::ImageType::Color3D : AmdGpu::ImageType::Color2D;
    info.width = info.pitch = shape.width;
    info.height = shape.height;
    info.depth = shape.volume ? shape.slices : 1;
    info.layers = shape.volume ? 1 : shape.slices;
    info.levels = shape.levels;
    info.bits_per_block = bpp;
    info.samples = info.guest_samples = samples;
    info.bank_swizzle = shape.bank_swizzle;
    info.alt_tile = shape.alt ? 1 : 0;
    info.UpdateSize();
    return info;
}

inline std::span<const VideoCore::MipInfo> Levels(const VideoCore::ImageInfo& info) {
    return {info.mips.data(), info.levels};
}

// Element k of the guest data: its index in the first word, and for narrower elements as many low bytes of a
// mix of it as fit, so that any misplaced element shows.
inline void FillElement(uint8_t* out, uint32_t k, uint32_t bytes) {
    uint32_t mixed = k * 0x9e3779b1u;
    mixed ^= mixed >> 15;
    for (uint32_t b = 0; b < bytes; ++b)
        out[b] = static_cast<uint8_t>(b < 4 && bytes >= 4 ? k >> (8 * b) : (mixed >> (8 * (b % 4))) + b / 4);
}

inline std::vector<uint8_t> GuestData(uint32_t size, uint32_t element_bytes) {
    std::vector<uint8_t> data(size);
    for (uint32_t k = 0; k < size / element_bytes; ++k)
        FillElement(data.data() + uint64_t{k} * element_bytes, k, element_bytes);
    return data;
}

}  // namespace TilingCases
