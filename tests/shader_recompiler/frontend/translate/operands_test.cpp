// Operand reads and writes of the translator, called directly on hand-made operands and checked by running the IR.
#include <bit>

#include <gtest/gtest.h>

#include "tests/shader_recompiler/frontend/translate/translate_test_util.h"

namespace {

using Shader::Gcn::InstOperand;
using Shader::Gcn::OperandField;
using Shader::Gcn::Translator;
namespace IR = Shader::IR;

// Checks how the translator reads and writes operands by running the IR it emits and comparing the
// resulting bits. Each test builds operands with Op, calls the accessors of an Accessors object,
// and then evaluates values or reads registers from its wave state. Reads that emit instructions
// must all be made before the first evaluation, since the block is run at that point and not
// again. Operand kinds the translator refuses are tried in child processes, which must end with
// this exit code and the expected message.
constexpr int kStopCode = 23;

// Modifiers keep their defaults and are set by the tests afterwards. The code selects a register
// or holds a literal; reads of VCC, M0, EXEC and SCC go by the field alone, so tests may leave it
// 0.
InstOperand Op(OperandField field, uint32_t code = 0) {
    InstOperand operand;
    operand.field = field;
    operand.code = code;
    return operand;
}

// The argument's type picks the overload, so the suffix matters: Bits(1.0f) is 0x3F800000, while
// Bits(1.0) is 0x3FF0000000000000.
uint32_t Bits(float value) {
    return std::bit_cast<uint32_t>(value);
}
uint64_t Bits(double value) {
    return std::bit_cast<uint64_t>(value);
}

// A translator whose emitter is bound to a fresh block; Eval runs the block and reads a value in a lane.
struct Accessors {
    // Declaration order is construction order here: the block and the translator are built from
    // the harness, and the evaluator keeps a reference to `state`, so each must follow what it
    // uses.
    translate_test::Harness harness;
    IR::Block* block = harness.NewBlock();
    Translator translator{harness.info, harness.runtime_info, harness.profile};
    gcn_eval::WaveState state;
    bool ran = false;
    gcn_eval::Evaluator evaluator{state};

    Accessors() {
        // The tests call the accessors directly, without Translate or EmitPrologue, so the emitter
        // has to be bound to the block by hand.
        translator.emitter.emplace(*block);
    }
    // The first call runs the block; later calls read stored results. Registers must therefore be
    // set up in `state` beforehand, and an instruction emitted afterwards has no result, though an
    // immediate can still be read.
    uint64_t Eval(const IR::Value& value, int lane = 0, size_t element = 0) {
        if (!ran)
            Run();
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(state.errors.empty()) << state.errors.front();
        return evaluator.ValueOf(value, lane).e[element];
    }
    // Checks the block's form before running it. Tests that look at written registers call this
    // directly, as they have no value to pass to Eval.
    void Run() {
        translate_test::ExpectWellFormed(harness.info, block);
        evaluator.Run(*block);
        ran = true;
    }
};

struct ConstantCase {
    OperandField field;
    // Inline integers are coded as an offset: 129 is 1 and 192 is 64 (code - 128), while 193 is -1
    // and 208 is -16 (192 - code).
    uint32_t code;
    // Expected from both the U32 and the F32 read.
    uint32_t bits32;
    uint64_t bits_u64;
    // Differs from the integer read for a literal, which supplies the high dword of a double:
    // 0x3FF00000 becomes 0x3FF0000000000000, that is 1.0, but as an integer it is zero-extended.
    uint64_t bits_f64;
};

// Integer constants read as floats keep their bits; only the float constants differ between the 64-bit reads.
const ConstantCase kConstants[] = {
    {OperandField::ConstZero, 128, 0, 0, 0},
    {OperandField::InlineIntPos, 129, 1, 1, 1},
    {OperandField::InlineIntPos, 192, 64, 64, 64},
    {OperandField::InlineIntNeg, 193, 0xFFFFFFFF, ~uint64_t{0}, ~uint64_t{0}},
    {OperandField::InlineIntNeg, 208, 0xFFFFFFF0, ~uint64_t{15}, ~uint64_t{15}},
    {OperandField::FloatPos0_5, 240, 0x3F000000, Bits(0.5), Bits(0.5)},
    {OperandField::FloatNeg1_0, 243, 0xBF800000, Bits(-1.0), Bits(-1.0)},
    {OperandField::FloatPos2_0, 244, 0x40000000, Bits(2.0), Bits(2.0)},
    {OperandField::FloatNeg4_0, 247, 0xC0800000, Bits(-4.0), Bits(-4.0)},
    {OperandField::Literal, 0x3FF00000, 0x3FF00000, 0x3FF00000, Bits(1.0)},
};

TEST(Operands, ConstantsBecomeImmediates) {
    for (const ConstantCase& c : kConstants) {
        SCOPED_TRACE(testing::Message() << "field " << static_cast<uint32_t>(c.field) << " code " << c.code);
        Accessors a;
        const InstOperand operand = Op(c.field, c.code);
        const IR::U32 u32 = a.translator.GetSrc<IR::U32>(operand);
        const IR::F32 f32 = a.translator.GetSrc<IR::F32>(operand);
        const IR::U64 u64 = a.translator.GetSrc64<IR::U64>(operand);
        const IR::F64 f64 = a.translator.GetSrc64<IR::F64>(operand);
        // Four reads have been made by now, and none may have emitted an instruction: constants
        // have to come back as immediates.
        EXPECT_TRUE(a.block->empty());
        EXPECT_EQ(a.Eval(u32), c.bits32);
        EXPECT_EQ(a.Eval(f32), c.bits32);
        EXPECT_EQ(a.Eval(u64), c.bits_u64);
        EXPECT_EQ(a.Eval(f64), c.bits_f64);
    }
    Accessors a;
    // Kept out of the table because the table's loop also does 64-bit reads, and a 64-bit read of
    // this constant stops the translator, as RefusedKinds checks.
    EXPECT_EQ(a.Eval(a.translator.GetSrc<IR::U32>(Op(OperandField::InvTwoPi, 248))), 0x3E22F983u);
    EXPECT_EQ(a.Eval(a.translator.GetSrc<IR::F32>(Op(OperandField::InvTwoPi, 248))), Bits(0.15915494f));
}

TEST(Operands, RegisterAndSpecialReads) {
    Accessors a;
    a.state.SetSgpr(7, 0x70);
    a.state.SetVgpr(9, 0x90);
    // One lane differs, so a vector read that took lane 0's value for the whole wave would fail.
    a.state.vgpr[33][9] = 0x91;
    // The two halves differ, so swapped low and high reads would show; the EXEC mask and the SGPR
    // pair below do the same.
    a.state.SetVcc(0xAAAA0000'BBBB0000ull);
    a.state.SetM0(0xFFFF);
    a.state.SetExecMask(0x12345678'80000001ull);
    a.state.SetScc(true);
    a.state.SetSgpr64(10, 0x11111111'22222222ull);
    Translator& t = a.translator;
    const IR::U32 sgpr = t.GetSrc(Op(OperandField::Sgpr, 7));
    const IR::U32 vgpr = t.GetSrc(Op(OperandField::Vgpr, 9));
    const IR::U32 vcc_lo = t.GetSrc(Op(OperandField::VccLo));
    const IR::U32 vcc_hi = t.GetSrc(Op(OperandField::VccHi));
    const IR::U32 m0 = t.GetSrc(Op(OperandField::M0));
    const IR::U32 exec_lo = t.GetSrc(Op(OperandField::ExecLo));
    const IR::U32 exec_hi = t.GetSrc(Op(OperandField::ExecHi));
    const IR::U32 scc = t.GetSrc(Op(OperandField::Scc));
    const IR::U64 pair = t.GetSrc64(Op(OperandField::Sgpr, 10));
    const IR::U64 vcc = t.GetSrc64(Op(OperandField::VccLo));
    const IR::U64 exec = t.GetSrc64(Op(OperandField::ExecLo));
    EXPECT_EQ(a.Eval(sgpr), 0x70u);
    EXPECT_EQ(a.Eval(vgpr), 0x90u);
    EXPECT_EQ(a.Eval(vgpr, 33), 0x91u);
    EXPECT_EQ(a.Eval(vcc_lo), 0xBBBB0000u);
    EXPECT_EQ(a.Eval(vcc_hi), 0xAAAA0000u);
    EXPECT_EQ(a.Eval(m0), 0xFFFFu);
    EXPECT_EQ(a.Eval(exec_lo), 0x80000001u);
    EXPECT_EQ(a.Eval(exec_hi), 0x12345678u);
    EXPECT_EQ(a.Eval(scc), 1u);
    EXPECT_EQ(a.Eval(pair), 0x11111111'22222222ull);
    EXPECT_EQ(a.Eval(vcc), 0xAAAA0000'BBBB0000ull);
    // Lane 5 is off in this mask, yet it must read the whole 64-bit mask and not just its own bit.
    EXPECT_EQ(a.Eval(exec, 5), 0x12345678'80000001ull);
}

TEST(Operands, InputModifiers) {
    Accessors a;
    a.state.SetVgpr(0, 0xBF800000);
    a.state.SetVgpr(1, Bits(2.0f));
    a.state.SetSgpr64(2, Bits(-3.0));
    Translator& t = a.translator;
    // abs is applied before neg: -1.0 becomes 1.0 and then -1.0 again. The other order would give
    // 1.0.
    InstOperand both = Op(OperandField::Vgpr, 0);
    both.abs = both.neg = true;
    InstOperand neg = Op(OperandField::Vgpr, 1);
    neg.neg = true;
    // The sign of a double is bit 63, which lies in s3, the upper register of the pair; -3.0 must
    // come back as 3.0 through both the integer and the float read.
    InstOperand abs64 = Op(OperandField::Sgpr, 2);
    abs64.abs = true;
    // Integer reads flip the float sign bit, whatever the value holds.
    const IR::U32 u_both = t.GetSrc<IR::U32>(both);
    const IR::F32 f_both = t.GetSrc<IR::F32>(both);
    const IR::F32 f_neg = t.GetSrc<IR::F32>(neg);
    const IR::U64 u_abs64 = t.GetSrc64<IR::U64>(abs64);
    const IR::F64 f_abs64 = t.GetSrc64<IR::F64>(abs64);
    EXPECT_EQ(a.Eval(u_both), 0xBF800000u);
    EXPECT_EQ(a.Eval(f_both), Bits(-1.0f));
    EXPECT_EQ(a.Eval(f_neg), Bits(-2.0f));
    EXPECT_EQ(a.Eval(u_abs64), Bits(3.0));
    EXPECT_EQ(a.Eval(f_abs64), Bits(3.0));
}

TEST(Operands, SixteenBitHalves) {
    Accessors a;
    // The high half has its top bit set, so sign extension (0xFFFF8001) and zero extension
    // (0x00008001) give different results.
    a.state.SetVgpr(4, 0x80011234);
    a.state.SetVgpr(5, 0x3C004000);  // halves 1.0 (high) and 2.0 (low)
    Translator& t = a.translator;
    InstOperand high = Op(OperandField::Vgpr, 4);
    // op_sel picks the high half; without it the low half is read.
    high.op_sel = true;
    const IR::U32 sext_high = t.GetSrc16<IR::U32, true>(high);
    const IR::U32 zext_high = t.GetSrc16<IR::U32, false>(high);
    const IR::U32 zext_low = t.GetSrc16<IR::U32, false>(Op(OperandField::Vgpr, 4));
    InstOperand half_high = Op(OperandField::Vgpr, 5);
    half_high.op_sel = true;
    // A 16-bit read as F32 also widens the half float: 0x3C00 becomes 0x3F800000 and 0x4000
    // becomes 0x40000000.
    const IR::F32 f_high = t.GetSrc16<IR::F32>(half_high);
    const IR::F32 f_low = t.GetSrc16<IR::F32>(Op(OperandField::Vgpr, 5));
    EXPECT_EQ(a.Eval(sext_high), 0xFFFF8001u);
    EXPECT_EQ(a.Eval(zext_high), 0x8001u);
    EXPECT_EQ(a.Eval(zext_low), 0x1234u);
    EXPECT_EQ(a.Eval(f_high), Bits(1.0f));
    EXPECT_EQ(a.Eval(f_low), Bits(2.0f));
}

// Sub-dword and data-parallel sources are not translated; reading them as 16-bit sources yields 0, which would be a
// wrong shader reported as success, so the translation is marked failed.
TEST(Operands, SixteenBitReadOfSdwaOrDppFailsTheTranslation) {
    for (OperandField marker : {OperandField::SdwaMarker, OperandField::DppMarker}) {
        // A new harness for each marker, so the failure flag set by the first cannot satisfy the
        // check for the second.
        Accessors a;
        const IR::U32 value = a.translator.GetSrc16<IR::U32>(Op(marker, static_cast<uint32_t>(marker)));
        EXPECT_EQ(a.Eval(value), 0u);
        EXPECT_TRUE(a.harness.info.translation_failed);
    }
}

TEST(Operands, PackedAndMixSources) {
    Accessors a;
    a.state.SetVgpr(0, 0xFFFF0001);
    a.state.SetVgpr(1, 0x3C000000 | 0xC000);  // halves 1.0 (high) and -2.0 (low)
    Translator& t = a.translator;
    InstOperand packed = Op(OperandField::Vgpr, 0);
    // op_sel_hi chooses the half for the second result, op_sel the one for the first. Here they
    // give the high and the low half, 0xFFFF and 0x0001.
    packed.op_sel_hi = true;
    const auto [s_lo, s_hi] = t.GetSrcPk<IR::U32, true>(packed);
    const auto [u_lo, u_hi] = t.GetSrcPk<IR::U32, false>(packed);
    InstOperand negated = packed;
    // neg on a packed integer is arithmetic and covers only the first result: 1 becomes -1, where
    // flipping a sign bit would give 0xFFFF8001. The second result stays -1.
    negated.neg = true;
    const auto [n_lo, n_hi] = t.GetSrcPk<IR::U32, true>(negated);
    InstOperand one = Op(OperandField::FloatPos1_0, 242);
    // The constant occupies the low half only, so the second result, taken from the high half, is
    // 0.0.
    one.op_sel_hi = true;
    const auto [c_lo, c_hi] = t.GetSrcPk<IR::F32>(one);
    InstOperand mix_high = Op(OperandField::Vgpr, 1);
    // In a mix operand op_sel_hi asks for a 16-bit source and op_sel says which half; here that is
    // the high one, 1.0.
    mix_high.op_sel_hi = mix_high.op_sel = true;
    InstOperand mix_abs = Op(OperandField::Vgpr, 1);
    mix_abs.op_sel_hi = true;
    // neg_hi acts as abs in a mix operand, so the low half, -2.0, reads as 2.0.
    mix_abs.neg_hi = true;
    // Without op_sel_hi the register is read as a full 32-bit float, and its bits come back
    // unchanged.
    InstOperand mix_full = Op(OperandField::Vgpr, 1);
    const IR::F32 m_high = t.GetSrcMix(mix_high);
    const IR::F32 m_abs = t.GetSrcMix(mix_abs);
    const IR::F32 m_full = t.GetSrcMix(mix_full);
    EXPECT_EQ(a.Eval(s_lo), 1u);
    EXPECT_EQ(a.Eval(s_hi), 0xFFFFFFFFu);
    EXPECT_EQ(a.Eval(u_hi), 0xFFFFu);
    EXPECT_EQ(a.Eval(u_lo), 1u);
    EXPECT_EQ(a.Eval(n_lo), 0xFFFFFFFFu);
    EXPECT_EQ(a.Eval(n_hi), 0xFFFFFFFFu);
    EXPECT_EQ(a.Eval(c_lo), Bits(1.0f));
    EXPECT_EQ(a.Eval(c_hi), Bits(0.0f));
    EXPECT_EQ(a.Eval(m_high), Bits(1.0f));
    EXPECT_EQ(a.Eval(m_abs), Bits(2.0f));
    EXPECT_EQ(a.Eval(m_full), 0x3C00C000u);
}

TEST(Operands, DestinationWritesAndOutputModifiers) {
    Accessors a;
    Translator& t = a.translator;
    // Known old contents, so that the 16-bit writes below can be seen to keep the other half.
    a.state.SetVgpr(6, 0xAAAA5555);
    a.state.SetSgpr(7, 0x12345678);
    InstOperand scaled = Op(OperandField::Vgpr, 1);
    // The multiplier comes before the clamp: 3.0 * 0.5 is 1.5, clamped to 1.0. Clamping first
    // would give 0.5.
    scaled.multiplier = 0.5f;
    scaled.clamp = true;
    t.SetDst(scaled, t.emitter->Imm32(3.0f));
    // An integer write with the same modifiers ignores them, so v2 must hold 3.
    InstOperand scaled_u32 = scaled;
    scaled_u32.code = 2;
    t.SetDst(scaled_u32, t.emitter->Imm32(3u));
    InstOperand scaled_half = scaled;
    scaled_half.code = 3;
    t.SetDst(scaled_half, t.emitter->Imm32(1.0f));
    t.SetDst(Op(OperandField::M0), t.emitter->Imm32(0x77u));
    t.SetDst(Op(OperandField::VccHi), t.emitter->Imm32(1.0f));
    t.SetDst64(Op(OperandField::Sgpr, 10), t.emitter->Imm64(uint64_t{0x01234567'89ABCDEF}));
    InstOperand doubled = Op(OperandField::Vgpr, 20);
    doubled.multiplier = 2.0f;
    // A 64-bit result takes two registers, low dword first: 1.5 * 2.0 is 3.0, split over v20 and
    // v21.
    t.SetDst64(doubled, t.emitter->Imm64(1.5));
    InstOperand high_half = Op(OperandField::Vgpr, 6);
    high_half.op_sel = true;
    t.SetDst16<false>(high_half, t.emitter->Imm32(0x1234u));
    // A float written to 16 bits is narrowed to a half, 0x3C00 for 1.0, and the upper half of s7
    // stays 0x1234.
    t.SetDst16<false>(Op(OperandField::Sgpr, 7), t.emitter->Imm32(1.0f));
    InstOperand clamped = Op(OperandField::Vgpr, 30);
    clamped.clamp = true;
    t.SetDst16<false>(clamped, t.emitter->Imm32(0x12345u));
    // Signed clamping saturates -40000 to -32768, 0x8000, in the low half. The next write
    // saturates 40000 to 0x7FFF in the high half, which makes 0x7FFF8000 in all.
    t.SetDst16<true>(clamped, t.emitter->Imm32(-40000));
    InstOperand clamped_hi = clamped;
    clamped_hi.op_sel = true;
    t.SetDst16<true>(clamped_hi, t.emitter->Imm32(40000));
    t.SetDstPk<IR::U32>(Op(OperandField::Vgpr, 40), {t.emitter->Imm32(1u), t.emitter->Imm32(2u)});
    // The first element goes to the low half. Floats are narrowed on the way, so 1.0 and 2.0 pack
    // to 0x40003C00.
    t.SetDstPk<IR::F32>(Op(OperandField::Vgpr, 41), {t.emitter->Imm32(1.0f), t.emitter->Imm32(2.0f)});
    a.Run();
    EXPECT_TRUE(a.state.errors.empty()) << a.state.errors.front();
    EXPECT_EQ(a.state.vgpr[0][1], Bits(1.0f));
    EXPECT_EQ(a.state.vgpr[0][2], 3u);
    EXPECT_EQ(a.state.vgpr[0][3], Bits(0.5f));
    EXPECT_EQ(a.state.m0[0], 0x77u);
    EXPECT_EQ(a.state.vcc_hi[0], Bits(1.0f));
    EXPECT_EQ(a.state.Sgpr64(10), 0x01234567'89ABCDEFull);
    EXPECT_EQ(a.state.vgpr[0][20] | (uint64_t{a.state.vgpr[0][21]} << 32), Bits(3.0));
    EXPECT_EQ(a.state.vgpr[0][6], 0x12345555u);
    EXPECT_EQ(a.state.Sgpr(7), 0x12343C00u);
    EXPECT_EQ(a.state.vgpr[0][30], 0x7FFF8000u);
    EXPECT_EQ(a.state.vgpr[0][40], 0x00020001u);
    EXPECT_EQ(a.state.vgpr[0][41], 0x40003C00u);
}

TEST(Operands, ExecWriteOfZeroDisablesEveryLane) {
    Accessors a;
    // EXEC takes a 64-bit write; a 32-bit write to its low half is refused, as RefusedKinds
    // checks.
    a.translator.SetDst64(Op(OperandField::ExecLo, 126), a.translator.emitter->Imm64(uint64_t{0}));
    a.Run();
    EXPECT_EQ(a.state.ExecMask(), 0u);
}

TEST(OperandsDeathTest, RefusedKinds) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; each gets its
        // translator as the argument.
        void (*call)(Translator&);
        const char* message;
    };
    // Operands carry their real codes here because several messages print them. The last case asks
    // for s103 and the register after it, but the file has 104 SGPRs, so s103 is the last.
    const Case cases[] = {
        {"SetDst exec", [](Translator& t) { t.SetDst(Op(OperandField::ExecLo, 126), t.emitter->Imm32(0u)); },
         "Unknown field 126"},
        {"GetSrc vccz", [](Translator& t) { t.GetSrc(Op(OperandField::VccZ, 251)); }, "Unexpected operand: 251"},
        {"GetSrc F32 scc", [](Translator& t) { t.GetSrc<IR::F32>(Op(OperandField::Scc, 253)); },
         "Unreachable code!"},
        {"GetSrc sdwa", [](Translator& t) { t.GetSrc(Op(OperandField::SdwaMarker, 249)); }, "unhandled SDWA"},
        {"GetSrc64 F64 exec", [](Translator& t) { t.GetSrc64<IR::F64>(Op(OperandField::ExecLo, 126)); },
         "Unreachable code!"},
        {"GetSrc64 1/(2 pi)", [](Translator& t) { t.GetSrc64(Op(OperandField::InvTwoPi, 248)); },
         "Unexpected operand: 248"},
        {"GetSrcMix m0", [](Translator& t) { t.GetSrcMix(Op(OperandField::M0, 124)); }, "Unreachable code!"},
        {"SetDst16 vcc", [](Translator& t) { t.SetDst16<false>(Op(OperandField::VccLo, 106), t.emitter->Imm32(0u)); },
         "Unexpected operand: 106"},
        {"pair past the register file", [](Translator& t) { t.GetSrc64(Op(OperandField::Sgpr, 103)); },
         "Overflow on register arithmetic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The statement runs in a child process, so the stop ends the child and the loop goes on.
        // The message is matched as a regular expression against what the child wrote to stderr.
        EXPECT_EXIT(
            {
                Accessors a;
                c.call(a.translator);
            },
            testing::ExitedWithCode(kStopCode), c.message);
    }
}

}  // namespace
