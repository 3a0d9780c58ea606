#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>
#include <immintrin.h>

#include "video_core/amdgpu/number_conversions.h"

namespace {

using namespace NumberUtils;

uint32_t Bits(float f) {
    return std::bit_cast<uint32_t>(f);
}

// The processor's own half conversion. It quiets signalling NaNs, which the conversion keeps signalling.
__attribute__((target("f16c"))) float HardwareHalf(uint16_t h) {
    return _cvtsh_ss(h);
}

TEST(NumberConversions, HalvesMatchTheProcessorExactly) {
    for (uint32_t h = 0; h < 0x10000; ++h) {
        const uint32_t e = (h >> 10) & 0x1F;
        const uint32_t m = h & 0x3FF;
        const bool signalling = e == 31 && m != 0 && (m & 0x200) == 0;
        const uint32_t expected = signalling ? ((h & 0x8000u) << 16) | 0x7F800000u | (m << 13)
                                             : Bits(HardwareHalf(uint16_t(h)));
        ASSERT_EQ(Bits(Uf16ToF32(uint16_t(h))), expected) << std::hex << h;
    }
}

// Unsigned small floats as Vulkan defines them (5-bit exponent with bias 15, no sign), computed in double. A NaN
// keeps its mantissa unshifted in the lowest bits of the result.
uint32_t SmallFloatReference(uint32_t value, int mantissa_bits) {
    const uint32_t m = value & ((1u << mantissa_bits) - 1);
    const int e = int(value >> mantissa_bits) & 0x1F;
    const double scale = double(1u << mantissa_bits);
    if (e == 31)
        return 0x7F800000u | m;
    const double v = e == 0 ? std::ldexp(m / scale, -14) : std::ldexp(1.0 + m / scale, e - 15);
    return Bits(float(v));
}

TEST(NumberConversions, SmallUnsignedFloatsMatchTheirDefinition) {
    // Every u16 argument: the bits above the field must not matter.
    for (uint32_t v = 0; v < 0x10000; ++v) {
        ASSERT_EQ(Bits(Uf11ToF32(uint16_t(v))), SmallFloatReference(v & 0x7FF, 6)) << std::hex << v;
        ASSERT_EQ(Bits(Uf10ToF32(uint16_t(v))), SmallFloatReference(v & 0x3FF, 5)) << std::hex << v;
    }
}

TEST(NumberConversions, NamedValues) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float got;
        float want;
    } cases[] = {
        {U8ToUnorm(255), 1.0f},
        {S8ToSnorm(127), 1.0f},
        {S8ToSnorm(-128), -1.0078740f},
        {U2ToUnorm(1), 0.33333334f},
        {S2ToSnorm(-2), -2.0f},
        {S2ToSnorm(1), 1.0f},
        {U10ToUnorm(1023), 1.0f},
        {U10ToUnorm(512), 0.50048876f},
        {S10ToSnorm(1023), 2.0019569f},  // not sign-extended by the conversion
        {S10ToSnorm(-512), -1.0019569f},
        {S16ToSnorm(-32768), -1.0000305f},
        {Uf11ToF32(0x3C0), 1.0f},
        {Uf11ToF32(0x3C1), 1.015625f},
        {Uf11ToF32(0x7BF), 65024.0f},
        {Uf11ToF32(0x001), std::ldexp(1.0f, -20)},
        {Uf11ToF32(0x040), std::ldexp(1.0f, -14)},
        {Uf11ToF32(0x7C0), inf},
        {Uf10ToF32(0x1E0), 1.0f},
        {Uf10ToF32(0x3DF), 64512.0f},
        {Uf10ToF32(0x001), std::ldexp(1.0f, -19)},
        {Uf10ToF32(0x3E0), inf},
        {Uf16ToF32(0x3C00), 1.0f},
        {Uf16ToF32(0xC000), -2.0f},
        {Uf16ToF32(0x0001), std::ldexp(1.0f, -24)},
        {Uf16ToF32(0x7BFF), 65504.0f},
        {Uf16ToF32(0xFC00), -inf},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(Bits(cases[i].got), Bits(cases[i].want)) << "case " << i;
    EXPECT_EQ(Bits(Uf11ToF32(0x7C1)), 0x7F800001u);
    EXPECT_EQ(Bits(Uf16ToF32(0x7E00)), 0x7FC00000u);
    // One unit in the last place above the correctly rounded 3/255: the product, not the quotient.
    EXPECT_EQ(Bits(U8ToUnorm(3)), Bits(float(3.0 / 255.0)) + 1);
}

// Every code of every width lies within one unit in the last place of x / divisor, and the largest positive code
// gives exactly 1.0.
template <typename Arg>
void CheckNormalised(float (*convert)(Arg), int first, int last, double divisor) {
    for (int x = first; x <= last; ++x) {
        const float got = convert(Arg(x));
        const float exact = float(x / divisor);
        const int64_t ulps = int64_t(Bits(got)) - int64_t(Bits(exact));
        ASSERT_LE(std::abs(ulps), 1) << "code " << x << " over " << divisor;
    }
    EXPECT_EQ(convert(Arg(divisor)), 1.0f);
}

TEST(NumberConversions, NormalisedIntegersScaleByTheirDivisor) {
    CheckNormalised<uint8_t>([](uint8_t x) { return U2ToUnorm(x); }, 0, 255, 3);
    CheckNormalised<uint8_t>([](uint8_t x) { return U4ToUnorm(x); }, 0, 255, 15);
    CheckNormalised<uint8_t>([](uint8_t x) { return U5ToUnorm(x); }, 0, 255, 31);
    CheckNormalised<uint8_t>([](uint8_t x) { return U6ToUnorm(x); }, 0, 255, 63);
    CheckNormalised<uint8_t>([](uint8_t x) { return U8ToUnorm(x); }, 0, 255, 255);
    CheckNormalised<uint16_t>([](uint16_t x) { return U10ToUnorm(x); }, 0, 65535, 1023);
    CheckNormalised<uint16_t>([](uint16_t x) { return U16ToUnorm(x); }, 0, 65535, 65535);
    CheckNormalised<int8_t>([](int8_t x) { return S2ToSnorm(x); }, -128, 127, 1);
    CheckNormalised<int8_t>([](int8_t x) { return S4ToSnorm(x); }, -128, 127, 7);
    CheckNormalised<int8_t>([](int8_t x) { return S5ToSnorm(x); }, -128, 127, 15);
    CheckNormalised<int8_t>([](int8_t x) { return S6ToSnorm(x); }, -128, 127, 31);
    CheckNormalised<int8_t>([](int8_t x) { return S8ToSnorm(x); }, -128, 127, 127);
    CheckNormalised<int16_t>([](int16_t x) { return S10ToSnorm(x); }, -32768, 32767, 511);
    CheckNormalised<int16_t>([](int16_t x) { return S16ToSnorm(x); }, -32768, 32767, 32767);
}

}  // namespace
