// Float64 lowering: doubles carried as floats, with bit-exact conversions at the two-word edges.
#include <random>

#include "lane_test_util.h"
#include "shader_recompiler/ir/passes/lane_passes.h"

namespace {

using namespace shader_lanes_test;
using Shader::Optimization::LowerFp64ToFp32;

// The binary32 bits that PackDouble2x32 of (lo, hi) gives after lowering.
uint32_t PackedToF32(uint32_t lo, uint32_t hi) {
    // The two user-data words stand in for the halves of a double, so the pass meets a real pack
    // whose input it cannot fold to a constant.
    Compute g;
    IREmitter ir = g.At(0);
    const F64 d = ir.PackDouble2x32(ir.CompositeConstruct(ir.GetUserData(ScalarReg{0}), ir.GetUserData(ScalarReg{1})));
    g.Out(ir, ir.BitCast<U32>(F32{ir.FPConvert(32, d)}));
    g.Finish();
    // The lowering has to come before the run: LaneInterpreter has no case for a float conversion
    // between widths, so a conversion left behind would end in its default case as an error.
    LowerFp64ToFp32(g.program());
    EXPECT_IR_OK(g.program(), true, "LowerFp64ToFp32");
    return g.Run(1, 64, 1, [&](LaneInterpreter& l) { l.user_data = {lo, hi}; })[0];
}

// The (lo, hi) words that UnpackDouble2x32 of the binary32 value `bits` gives after lowering.
std::pair<uint32_t, uint32_t> F32ToPacked(uint32_t bits) {
    Compute g;
    IREmitter ir = g.At(0);
    const F64 d{ir.FPConvert(64, ir.BitCast<F32>(ir.GetUserData(ScalarReg{0})))};
    const Value words = ir.UnpackDouble2x32(d);
    // The halves go to slots 0 and 1 of a two-word record, which matches the two words per
    // invocation that Run is asked for below.
    g.Out(ir, ir.CompositeExtract(words, 0), 0, 2);
    g.Out(ir, ir.CompositeExtract(words, 1), 1, 2);
    g.Finish();
    LowerFp64ToFp32(g.program());
    EXPECT_IR_OK(g.program(), true, "LowerFp64ToFp32");
    const std::vector<uint32_t> out = g.Run(1, 64, 2, [&](LaneInterpreter& l) { l.user_data = {bits}; });
    return {out[0], out[1]};
}

TEST(LowerFp64, TwoWordEdgesConvertBitExactly) {
    struct PackCase {
        uint32_t lo, hi, f32;
    };
    // A double's high word holds 20 mantissa bits and binary32 keeps 23, so three more come from
    // the top of the low word: 0xE0000000 >> 29 is 7, which gives 0x3F800007. The exponent is
    // rebased from 1023 to 127, so 0x3FF becomes 0x7F.
    const PackCase packs[] = {
        {0, 0x3FF00000u, 0x3F800000u},            // 1.0
        {0, 0x7FF00000u, 0x7F800000u},            // infinity
        {0, 0x80000000u, 0x80000000u},            // -0.0
        {0xE0000000u, 0x3FF00000u, 0x3F800007u},  // only the top three low-word bits survive
        {0, 0, 0},
        // Beyond binary32's range: signed zero and signed infinity, never wrapped fields.
        {0, static_cast<uint32_t>(std::bit_cast<uint64_t>(1e-300) >> 32), 0},
        {0, static_cast<uint32_t>(std::bit_cast<uint64_t>(-1e-300) >> 32), 0x80000000u},
        {0, static_cast<uint32_t>(std::bit_cast<uint64_t>(1e300) >> 32), 0x7F800000u},
        {0, static_cast<uint32_t>(std::bit_cast<uint64_t>(-1e300) >> 32), 0xFF800000u},
        {0, 0x7FF80000u, 0x7FC00000u},  // NaN stays NaN
    };
    for (const PackCase& c : packs)
        EXPECT_EQ(PackedToF32(c.lo, c.hi), c.f32) << fmt::format("({:#x}, {:#x})", c.lo, c.hi);

    struct UnpackCase {
        uint32_t f32, lo, hi;
    };
    // The low word is zero in these cases because the last three mantissa bits of each float are
    // zero. The random round trip below also reaches non-zero low words.
    const UnpackCase unpacks[] = {
        {0x3F800000u, 0, 0x3FF00000u},
        {0x7FC00000u, 0, 0x7FF80000u},  // quiet NaN: exponent all ones, top mantissa bit
        {std::bit_cast<uint32_t>(-2.5f), 0, static_cast<uint32_t>(std::bit_cast<uint64_t>(-2.5) >> 32)},
        {0x80000000u, 0, 0x80000000u},
    };
    for (const UnpackCase& c : unpacks)
        EXPECT_EQ(F32ToPacked(c.f32), std::make_pair(c.lo, c.hi)) << fmt::format("{:#x}", c.f32);
}

TEST(LowerFp64, NormalFloatsRoundTripAsTheirDoubles) {
    std::mt19937 random(7);
    // Exponents 1 to 254 leave out zeros and denormals (0) as well as infinities and NaNs (255),
    // so the host's own widening gives the expected double.
    std::uniform_int_distribution<uint32_t> exponent(1, 254), mantissa(0, 0x7FFFFF), sign(0, 1);
    for (int i = 0; i < 40; ++i) {
        const uint32_t bits = sign(random) << 31 | exponent(random) << 23 | mantissa(random);
        // Float to double is exact, so the same pair of words serves as the expected unpack result
        // and as the pack input that must give back the original bits.
        const uint64_t wide = std::bit_cast<uint64_t>(static_cast<double>(std::bit_cast<float>(bits)));
        const uint32_t lo = static_cast<uint32_t>(wide), hi = static_cast<uint32_t>(wide >> 32);
        EXPECT_EQ(F32ToPacked(bits), std::make_pair(lo, hi)) << fmt::format("{:#x}", bits);
        EXPECT_EQ(PackedToF32(lo, hi), bits) << fmt::format("{:#x}", bits);
    }
}

TEST(LowerFp64, OperationsTakeTheir32BitForms) {
    Cfg g(1);
    IREmitter ir = g.At(0);
    const F32 x = ir.GetAttribute(Attribute::Param0, 0, 0);
    // The widened attribute feeds both operands of the add, so the test can see whether uses of d
    // are redirected to x.
    const F64 d{ir.FPConvert(64, x)};
    Inst* add = ir.FPAdd(d, d).InstRef();
    Inst* cmp = ir.FPLessThan(F64{Value{add}}, d, false).InstRef();
    Inst* conv = ir.ConvertFToS(32, F64{Value{add}}).InstRef();
    // This add is 32-bit from the start and must come through the pass unchanged.
    Inst* kept = ir.FPAdd(x, x).InstRef();
    g.Finish();
    LowerFp64ToFp32(g.program());
    EXPECT_IR_OK(g.program(), true, "LowerFp64ToFp32");
    // The instruction pointers were taken before the pass, so these checks also require it to
    // change the operations in place instead of building replacements.
    EXPECT_EQ(add->GetOpcode(), Opcode::FPAdd32);
    EXPECT_EQ(add->Arg(0), x);  // the widening is gone
    EXPECT_EQ(add->Arg(1), x);
    EXPECT_EQ(cmp->GetOpcode(), Opcode::FPUnordLessThan32);
    EXPECT_EQ(conv->GetOpcode(), Opcode::ConvertS32F32);
    EXPECT_EQ(kept->GetOpcode(), Opcode::FPAdd32);
    // A leftover widening or 64-bit operation would still have type F64, even if nothing used it.
    for (const Inst& inst : *g.b[0])
        EXPECT_NE(inst.Type(), Type::F64) << fmt::format("{}", inst.GetOpcode());
}

}  // namespace
