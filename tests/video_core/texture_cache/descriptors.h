// Descriptor words for the description tests, and a scoped setting of the multisampling switch.
#pragma once

#include <cstdint>

#include "video_core/amdgpu/resource.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"

namespace TextureCacheTest {

// A T# with the fields the descriptions read.
struct Descriptor {
    // Build drops the low 8 bits, so an address must be a multiple of 256: 0x20000000 is stored as
    // 0x200000.
    uint64_t address = 0x20000000;
    uint32_t data_format = 10;   // 8_8_8_8
    uint32_t number_format = 0;  // Unorm
    uint32_t width = 64, height = 64, depth = 1, pitch = 64;
    uint32_t base_level = 0, last_level = 0, tile_mode = 13;  // Thin1DThin
    bool pow2 = false;
    AmdGpu::ImageType type = AmdGpu::ImageType::Color2D;
    uint32_t base_array = 0, last_array = 0;

    // Fields are shifted into place without masking, so a value too wide for its field spills into
    // the next one. Extents are stored less one: width 64 becomes 63, and a width of 0 would wrap
    // to 0xFFFFFFFF and overwrite the height bits.
    AmdGpu::Image Build() const {
        AmdGpu::Image image;
        image.q[0] = (address >> 8) | uint64_t{data_format} << 52 | uint64_t{number_format} << 58;
        image.q[1] = uint64_t{width - 1} | uint64_t{height - 1} << 14 | uint64_t{base_level} << 44 |
                     uint64_t{last_level} << 48 | uint64_t{tile_mode} << 52 | uint64_t{pow2} << 57 |
                     uint64_t{type} << 60;
        image.q[2] = uint64_t{depth - 1} | uint64_t{pitch - 1} << 13 | uint64_t{base_array} << 32 |
                     uint64_t{last_array} << 45;
        return image;
    }
};

// Sets the global switch for one scope and puts the former value back, so nested uses unwind
// correctly.
class NoMsaa {
public:
    explicit NoMsaa(bool value) : saved{AmdGpu::no_msaa} { AmdGpu::no_msaa = value; }
    ~NoMsaa() { AmdGpu::no_msaa = saved; }

private:
    bool saved;
};

}  // namespace TextureCacheTest
