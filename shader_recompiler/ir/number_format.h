// The console GPU's number formats, as the IR emitter's packing methods select them.
#pragma once

#include <cstdint>

namespace AmdGpu {

enum class NumberFormat : uint32_t {
    Unorm = 0,
    Snorm = 1,
    Uscaled = 2,
    Sscaled = 3,
    Uint = 4,
    Sint = 5,
    SnormNz = 6,
    Float = 7,
    Srgb = 9,
    Ubnorm = 10,
    UbnormNz = 11,
    Ubint = 12,
    Ubscaled = 13,
};

}  // namespace AmdGpu
