// The effect's host-side arithmetic: the truncating half conversion against the processor's F16C conversion, and
// the jitter queries against an independent Halton sequence.
#include <cmath>
#include <cstring>
#include <random>

#include <gtest/gtest.h>
#include <immintrin.h>

#include "upscalers/fsr411_upscaler.h"
#include "upscalers/fsr4_v07_effect.h"

namespace {

// The reference for float_to_half: rounding toward zero simply drops the mantissa bits a half
// cannot hold. Needs a processor with F16C.
uint16_t F16cTruncated(float x) {
    return static_cast<uint16_t>(_mm_extract_epi16(_mm_cvtps_ph(_mm_set_ss(x), _MM_FROUND_TO_ZERO), 0));
}

TEST(Fsr4V07Effect, FloatToHalfTruncatesLikeF16c) {
    // Includes both zeros, the largest half 65504, the smallest normal half 2^-14 and the smallest
    // subnormal 2^-24. 2^-25 lies below that and truncates to zero.
    const float edges[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.3f, 0.5f, 65504.0f, -65504.0f, 65503.0f, 2048.5f,
                           std::ldexp(1.0f, -14), std::ldexp(1.0f, -15), std::ldexp(1.0f, -24), std::ldexp(1.0f, -25),
                           std::ldexp(1.5f, -20), 1e-30f, -3e-6f, 1.0009765f, 6.1e-5f};
    for (float x : edges)
        EXPECT_EQ(float_to_half(x), F16cTruncated(x)) << x;
    // The fixed seed gives the same values on every run, so a failure can be repeated.
    std::mt19937 rng(5);
    for (int i = 0; i < 200000; ++i) {
        const uint32_t bits = rng() & 0x477FFFFFu;  // every magnitude up to just below 2^16
        float x;
        std::memcpy(&x, &bits, 4);
        // Above 65504 the two conversions differ on purpose; FloatToHalfAbove65504IsInfinity
        // covers that range.
        if (std::fabs(x) > 65504.0f)
            continue;
        // The mask cleared the sign bit, so the sign is drawn separately.
        x = (rng() & 1) ? -x : x;
        ASSERT_EQ(float_to_half(x), F16cTruncated(x)) << x;
    }
    // 0.3 is 1.2 * 2^-2, and 0.2 * 1024 = 204.8 truncates to 204 = 0xCC. Rounding to nearest would
    // give 0x34CD.
    EXPECT_EQ(float_to_half(0.3f), 0x34CC);
    const float nan = std::nanf("");
    // A NaN must stay a NaN: exponent bits all set and a nonzero mantissa. The payload is left
    // open.
    EXPECT_EQ(float_to_half(nan) & 0x7C00, 0x7C00);
    EXPECT_NE(float_to_half(nan) & 0x3FF, 0);
}

TEST(Fsr411Replay, HalfRoundsToNearestEvenLikeF16c) {
    std::mt19937 rng(11);
    for (int i = 0; i < 200000; ++i) {
        // Raw bit patterns, so infinities, subnormals, both signs and values too large for a half
        // all occur.
        const uint32_t bits = rng();
        float x;
        std::memcpy(&x, &bits, 4);
        if (std::isnan(x))
            continue;
        const uint16_t f16c =
            static_cast<uint16_t>(_mm_extract_epi16(_mm_cvtps_ph(_mm_set_ss(x), _MM_FROUND_TO_NEAREST_INT), 0));
        ASSERT_EQ(Fsr411::HalfNearestEven(x), f16c) << x;
    }
    // Mostly ties and limits. 65519 still rounds down to 65504, while 65520 is halfway to 65536
    // and becomes infinity. 1.0004883 is halfway above 1.0 and goes down to the even 0x3C00;
    // 1.0014648 lies between 0x3C01 and 0x3C02 and goes up to the even one.
    for (float x : {0.5f, 0.25f, 1.0f, 65504.0f, 65519.0f, 65520.0f, 1.0004883f, 1.0014648f, 5.9604645e-8f,
                    2.9802322e-8f, 8.940697e-8f})
        EXPECT_EQ(Fsr411::HalfNearestEven(x),
                  static_cast<uint16_t>(_mm_extract_epi16(_mm_cvtps_ph(_mm_set_ss(x), _MM_FROUND_TO_NEAREST_INT), 0)))
            << x;
}

TEST(Fsr4V07Effect, FloatToHalfAbove65504IsInfinity) {
    // F16C truncation saturates to 65504 here; the sharpening block wants infinity.
    EXPECT_EQ(float_to_half(65519.0f), 0x7C00);
    // The very next float above 65504 already counts as overflow.
    EXPECT_EQ(float_to_half(std::nextafter(65504.0f, 1e9f)), 0x7C00);
    EXPECT_EQ(float_to_half(-1e9f), 0xFC00);
    EXPECT_EQ(float_to_half(INFINITY), 0x7C00);
}

// Digits of n in `base`, reversed behind the point, in double precision.
double Halton(uint32_t n, uint32_t base) {
    // For n = 2 in base 3 the single digit 2 gives 2/3; for n = 2 in base 2 the digits 10 reverse
    // to 0.01, which is 0.25. n = 0 gives 0.
    double f = 1.0, r = 0.0;
    while (n > 0) {
        f /= base;
        r += f * (n % base);
        n /= base;
    }
    return r;
}

// Passes no effect context, as these queries are answered without one. The result arrives through
// the caller's `x` and `y`.
int32_t QueryOffset(int32_t index, int32_t phases, float& x, float& y) {
    Fsr4JitterOffsetQuery q;
    q.index = index;
    q.phase_count = phases;
    q.x = &x;
    q.y = &y;
    return ffxFsr4V07Query(nullptr, &q);
}

TEST(Fsr4V07Effect, JitterOffsetsFollowHalton) {
    for (int32_t phases : {1, 8, 32, 72, 256}) {
        for (int32_t index = 0; index < 600; ++index) {
            // 9 is outside the range of any offset, so a query that wrote nothing would fail the
            // comparisons.
            float x = 9, y = 9;
            ASSERT_EQ(QueryOffset(index, phases, x, y), kFsr4EffectOk);
            // The index wraps at the phase count and the sequence starts at 1, because element 0
            // is 0 in both bases.
            const uint32_t n = static_cast<uint32_t>(index % phases) + 1;
            EXPECT_NEAR(x, Halton(n, 2) - 0.5, 1e-6) << index << "/" << phases;
            EXPECT_NEAR(y, Halton(n, 3) - 0.5, 1e-6) << index << "/" << phases;
        }
    }
    float x = 0, y = 0;
    ASSERT_EQ(QueryOffset(0, 8, x, y), kFsr4EffectOk);
    EXPECT_EQ(x, 0.0f);
    EXPECT_FLOAT_EQ(y, -0.16666667f);
    // 9 % 8 + 1 = 2, so x is 0.25 - 0.5 and y is 2/3 - 0.5.
    ASSERT_EQ(QueryOffset(9, 8, x, y), kFsr4EffectOk);
    EXPECT_EQ(x, -0.25f);
    EXPECT_FLOAT_EQ(y, 2.0f / 3.0f - 0.5f);
    // The remainder keeps the sign of the index: -1 % 8 + 1 = 0, the zero element, which puts both
    // offsets at -0.5.
    ASSERT_EQ(QueryOffset(-1, 8, x, y), kFsr4EffectOk);
    EXPECT_EQ(x, -0.5f);
    EXPECT_EQ(y, -0.5f);
}

TEST(Fsr4V07Effect, JitterQueriesRefuseBadArguments) {
    float x = 7, y = 7;
    // No sequence without phases: refused rather than divided by.
    EXPECT_EQ(QueryOffset(3, 0, x, y), kFsr4EffectBadParameters);
    EXPECT_EQ(QueryOffset(3, -4, x, y), kFsr4EffectBadParameters);
    // The refused queries above must leave the outputs as they were.
    EXPECT_EQ(x, 7.0f);
    // Has phases and an x target, but y is never assigned.
    Fsr4JitterOffsetQuery missing;
    missing.phase_count = 8;
    missing.x = &x;
    EXPECT_EQ(ffxFsr4V07Query(nullptr, &missing), kFsr4EffectBadParameters);
    EXPECT_EQ(ffxFsr4V07Query(nullptr, nullptr), kFsr4EffectBadParameters);
}

TEST(Fsr4V07Effect, JitterPhaseCounts) {
    // The count is 8 * (a / b)^2: 3840 / 1280 gives 8 * 9 = 72 and 1920 / 1280 gives 8 * 2.25 =
    // 18. A ratio of 100 is capped at 256, 1280 / 3840 comes to 0.89 and yields 1, and a zero
    // divisor yields 8.
    const struct {
        uint32_t a, b;
        int32_t count;
    } cases[] = {{3840, 1280, 72}, {1280, 3840, 1}, {1920, 0, 8}, {1920, 1280, 18}, {100000, 1000, 256}, {1, 1, 8}};
    for (const auto& c : cases) {
        int32_t count = -1;
        Fsr4JitterPhaseCountQuery q;
        q.width_a = c.a;
        q.width_b = c.b;
        q.count = &count;
        // Chained behind an unknown description, which is skipped.
        Fsr4DescHeader other{0x12345, &q};
        ASSERT_EQ(ffxFsr4V07Query(nullptr, &other), kFsr4EffectOk);
        EXPECT_EQ(count, c.count) << c.a << "/" << c.b;
    }
}

}  // namespace
