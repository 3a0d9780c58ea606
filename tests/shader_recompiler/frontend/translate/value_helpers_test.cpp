// Checked register arithmetic, typed values and the read number conversions.
#include <bit>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "shader_recompiler/frontend/translate/value_helpers.h"
#include "tests/shader_recompiler/frontend/translate/translate_test_util.h"

namespace {

namespace IR = Shader::IR;
using AmdGpu::NumberConversion;

// A failed check ends the process with this status, so a death test that sees a crash or another
// exit code fails even when the process did stop.
constexpr int kStopCode = 23;

// Each sum lands on or inside a bound: 252 + 3 gives v255, and 5 - 5 gives s0. Attribute sums
// count enumerator values, so they may cross from one family to another, as 12 steps on from
// RenderTarget0 reach Position0.
TEST(ValueHelpers, RegisterArithmeticWithinTheFile) {
    EXPECT_EQ(IR::VectorReg{252} + 3, IR::VectorReg{255});
    EXPECT_EQ(IR::ScalarReg{100} + 3, IR::ScalarReg{103});
    EXPECT_EQ(IR::ScalarReg{5} + (-5), IR::ScalarReg{0});
    EXPECT_EQ(IR::Attribute::Param0 + 31, IR::Attribute::Param31);
    EXPECT_EQ(IR::Attribute::RenderTarget0 + 12, IR::Attribute::Position0);
}

// The bounds refused here are v256 (253 + 3), s104 (103 + 1), anything below register 0, and the
// attribute 32 steps past Param0.
TEST(ValueHelpersDeathTest, RegisterArithmeticOutsideTheFileStops) {
    EXPECT_EXIT(IR::VectorReg{253} + 3, testing::ExitedWithCode(kStopCode), "Overflow on register arithmetic");
    EXPECT_EXIT(IR::ScalarReg{103} + 1, testing::ExitedWithCode(kStopCode), "Overflow on register arithmetic");
    EXPECT_EXIT(IR::ScalarReg{0} + (-1), testing::ExitedWithCode(kStopCode), "Underflow on register arithmetic");
    EXPECT_EXIT(IR::Attribute::Param0 + 32, testing::ExitedWithCode(kStopCode), "Overflow on register arithmetic");
    // The most negative int cannot be negated within int, so a bound check that flips the sign of
    // the offset would overflow on this input.
    EXPECT_EXIT(IR::ScalarReg{0} + std::numeric_limits<int>::min(), testing::ExitedWithCode(kStopCode),
                "Underflow on register arithmetic");
}

TEST(ValueHelpersDeathTest, TypedValueRefusesAnotherType) {
    const IR::Value u32{uint32_t{7}};
    // U32F32 accepts either type and keeps the value's own, so the 7 reads back as an integer; the
    // narrower F32 below checks the type when it is constructed.
    const IR::U32F32 passes{u32};
    EXPECT_EQ(passes.U32(), 7u);
    EXPECT_EXIT(IR::F32{u32}, testing::ExitedWithCode(kStopCode), "Incompatible types F32 and U32");
}

// Reinterprets the bits without converting: Bits(1) is the smallest denormal, not 1.0f.
float Bits(uint32_t bits) {
    return std::bit_cast<float>(bits);
}

// Converts the input bits with the conversion and returns the resulting float.
float Convert(uint32_t input, NumberConversion conversion) {
    translate_test::Harness harness;
    IR::Block* block = harness.NewBlock();
    IR::IREmitter ir(*block);
    // The conversion takes a float-typed value whatever the source format, so integers travel as
    // raw bits: 0xFFFFFFFF is a NaN as a float but -1 to SintToFloat.
    const IR::F32 value = IR::ApplyReadNumberConversion(ir, IR::F32{IR::Value{Bits(input)}}, conversion);
    gcn_eval::WaveState state;
    gcn_eval::Evaluator evaluator(state);
    // The result may depend on instructions emitted into the block, so the block has to run before
    // ValueOf is asked for it.
    evaluator.Run(*block);
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(state.errors.empty()) << state.errors.front();
    return Bits(static_cast<uint32_t>(evaluator.ValueOf(value, 0).e[0]));
}

TEST(ValueHelpers, ReadNumberConversions) {
    struct Case {
        uint32_t input;
        NumberConversion conversion;
        float expected;
    };
    // UnormToSignedRange gives 0.25 * 2 - 1 = -0.5. The NonZero forms give (2n + 1) / 255 or /
    // 65535, so 127 and -128 reach exactly 1 and -1 while 0 becomes 1/65535. 0xFFFFFFFF as
    // unsigned rounds up to 2^32, because a float holds 24 significant bits.
    const Case cases[] = {
        {std::bit_cast<uint32_t>(0.25f), NumberConversion::NoConversion, 0.25f},
        {0xFFFFFFFF, NumberConversion::UintToFloat, 4294967296.0f},
        {0xFFFFFFFF, NumberConversion::SintToFloat, -1.0f},
        {std::bit_cast<uint32_t>(0.25f), NumberConversion::UnormToSignedRange, -0.5f},
        {127, NumberConversion::Snorm8NonZero, 1.0f},
        {static_cast<uint32_t>(-128), NumberConversion::Snorm8NonZero, -1.0f},
        {32767, NumberConversion::Snorm16NonZero, 1.0f},
        {0, NumberConversion::Snorm16NonZero, 1.0f / 65535.0f},
        {0xFFFFFFFF, NumberConversion::Unorm32ToFloat, 1.0f},
        {0x80000000, NumberConversion::Unorm32ToFloat, 0.5f},
        {std::bit_cast<uint32_t>(0.04045f), NumberConversion::SrgbToLinear, 0.04045f * Bits(0x3D9E8391)},
        {0, NumberConversion::SrgbToLinear, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Convert(c.input, c.conversion), c.expected) << std::hex << c.input;
}

TEST(ValueHelpers, GammaCurveAboveTheLinearSegment) {
    // The curve goes through a power function, so these results are compared with a tolerance,
    // unlike the exact table above.
    EXPECT_NEAR(Convert(std::bit_cast<uint32_t>(1.0f), NumberConversion::SrgbToLinear), 1.0f, 1e-6f);
    const float half = Convert(std::bit_cast<uint32_t>(0.5f), NumberConversion::SrgbToLinear);
    // The reference is computed in double and comes to about 0.214.
    EXPECT_NEAR(half, std::pow((0.5 + 0.055) / 1.055, 2.4), 1e-6);
    EXPECT_TRUE(std::isnan(Convert(0x7FC00000, NumberConversion::SrgbToLinear)));
}

TEST(ValueHelpers, VectorConversion) {
    translate_test::Harness harness;
    IR::Block* block = harness.NewBlock();
    IR::IREmitter ir(*block);
    const IR::Value vector = ir.CompositeConstruct(ir.Imm32(Bits(1)), ir.Imm32(Bits(2)), ir.Imm32(Bits(3)),
                                                   ir.Imm32(Bits(0xFFFFFFFF)));
    // Taken after the vector is built, so that the size check below counts only what NoConversion
    // emits, which must be nothing.
    const size_t before = block->size();
    EXPECT_EQ(IR::ApplyReadNumberConversionVec4(ir, vector, NumberConversion::NoConversion), vector);
    EXPECT_EQ(block->size(), before);
    const IR::Value converted = IR::ApplyReadNumberConversionVec4(ir, vector, NumberConversion::SintToFloat);
    gcn_eval::WaveState state;
    gcn_eval::Evaluator evaluator(state);
    evaluator.Run(*block);
    const auto lane = evaluator.ValueOf(converted, 0);
    const std::array<float, 4> expected{1.0f, 2.0f, 3.0f, -1.0f};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(Bits(static_cast<uint32_t>(lane.e[i])), expected[i]);
}

}  // namespace
