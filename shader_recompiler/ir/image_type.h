// The image type field of a T# (bits 28 to 31 of word 3), as the resource passes and the back end read it.
#pragma once

#include <cstdint>

namespace AmdGpu {

enum ImageType : uint32_t {
    Invalid = 0,
    Color1D = 8,
    Color2D = 9,
    Color3D = 10,
    Cube = 11,
    Color1DArray = 12,
    Color2DArray = 13,
    Color2DMsaa = 14,
    Color2DMsaaArray = 15,
};

// The name of an image type field for messages.
constexpr const char* ImageTypeName(uint32_t type) {
    switch (type) {
    case Invalid:
        return "Invalid";
    case Color1D:
        return "Color1D";
    case Color2D:
        return "Color2D";
    case Color3D:
        return "Color3D";
    case Cube:
        return "Cube";
    case Color1DArray:
        return "Color1DArray";
    case Color2DArray:
        return "Color2DArray";
    case Color2DMsaa:
        return "Color2DMsaa";
    case Color2DMsaaArray:
        return "Color2DMsaaArray";
    default:
        return "Unknown";
    }
}

}  // namespace AmdGpu
