#include "video_core/amdgpu/number_conversions.h"

#include <bit>

namespace NumberUtils {
namespace {

// The small unsigned floats share the half float's exponent (5 bits, bias 15) and differ in mantissa width.
template <uint32_t MantissaBits>
float SmallUnsignedFloat(uint16_t value) {
    constexpr uint32_t mantissa_mask = (1u << MantissaBits) - 1;
    const uint32_t m = value & mantissa_mask;
    const uint32_t e = (value >> MantissaBits) & 0x1F;
    if (e == 31)
        // Infinity, or a NaN carrying the mantissa in its lowest bits unshifted.
        return std::bit_cast<float>(0x7F800000u | m);
    constexpr float mantissa_scale = 1.0f / float(1u << MantissaBits);
    if (e == 0)
        // Subnormal: m / M x 2^-14; every factor is a power of two, so the product is exact.
        return float(m) * mantissa_scale * (1.0f / 16384.0f);
    const float power = e >= 15 ? float(1u << (e - 15)) : 1.0f / float(0x8000u >> e);
    return (1.0f + float(m) * mantissa_scale) * power;
}

}  // namespace

float Uf11ToF32(uint16_t value) {
    return SmallUnsignedFloat<6>(value);
}

float Uf10ToF32(uint16_t value) {
    return SmallUnsignedFloat<5>(value);
}

float Uf16ToF32(uint16_t value) {
    const uint32_t sign = uint32_t(value & 0x8000) << 16;
    const uint32_t e = (value >> 10) & 0x1F;
    const uint32_t m = value & 0x3FF;
    if (e == 31)
        return std::bit_cast<float>(sign | 0x7F800000u | (m << 13));
    if (e == 0) {
        // Zero or subnormal: m x 2^-24, exact in single precision.
        const float magnitude = float(m) * (1.0f / 16777216.0f);
        return sign != 0 ? -magnitude : magnitude;
    }
    return std::bit_cast<float>(sign | ((e + 112) << 23) | (m << 13));
}

}  // namespace NumberUtils
