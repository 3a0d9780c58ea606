// The description of a linear 2D colour image of 32-bit blocks, for the tests of image descriptions and GPU images.
#pragma once

#include <cstdint>

#include "video_core/texture_cache/image_info.h"

namespace TextureCacheTest {

inline VideoCore::ImageInfo Describe(vk::Format format, uint32_t width, uint32_t height, uint32_t levels = 1,
                                     uint32_t layers = 1, uint64_t address = 0x1000000) {
    VideoCore::ImageInfo info;
    info.format = format;
    info.type = AmdGpu::ImageType::Color2D;
    info.width = width;
    info.height = height;
    info.pitch = width;
    info.levels = levels;
    info.layers = layers;
    info.bits_per_block = 32;
    info.guest_address = address;
    info.UpdateSize();
    return info;
}

}  // namespace TextureCacheTest
