// Packed 16-bit and mixed-precision operations run in the evaluator; expected values follow the ISA: each half is
// computed on its own, op_sel picks the half that feeds the low result and op_sel_hi the one that feeds the high.
#include <bit>
#include <string>

#include <gtest/gtest.h>

#include "tests/shader_recompiler/frontend/translate/translate_test_util.h"

namespace {

using translate_test::Harness;
using translate_test::LoadTaggedCode;
namespace IR = Shader::IR;

const translate_test::TaggedCode& Code() {
    static const translate_test::TaggedCode code = LoadTaggedCode("vector_packed");
    return code;
}

constexpr uint32_t F(float value) {
    return std::bit_cast<uint32_t>(value);
}
// A register of two halves, low first.
constexpr uint32_t Halves(uint32_t low, uint32_t high) {
    return (high << 16) | low;
}

// Half-precision bit patterns.
constexpr uint32_t kH025 = 0x3400;
constexpr uint32_t kH05 = 0x3800;
constexpr uint32_t kH1 = 0x3C00;
constexpr uint32_t kH15 = 0x3E00;
constexpr uint32_t kH2 = 0x4000;
constexpr uint32_t kH25 = 0x4100;
constexpr uint32_t kH3 = 0x4200;
constexpr uint32_t kH4 = 0x4400;
constexpr uint32_t kH65 = 0x4680;
constexpr uint32_t kH7 = 0x4700;
constexpr uint32_t kHInf = 0x7C00;
constexpr uint32_t kHm1 = 0xBC00;
constexpr uint32_t kHm2 = 0xC000;
constexpr uint32_t kHm6 = 0xC600;

// v3 before the instruction.
constexpr uint32_t kOldV3 = 0xDEADBEEF;

struct PackedCase {
    const char* tag;
    uint32_t v0;
    uint32_t v1;
    uint32_t v2;
    uint32_t d;
};

const PackedCase kPackedCases[] = {
    // Each half keeps the low 16 bits of its product, as the hardware's 16-bit lanes do; nothing carries into the
    // other half.
    {"mul_lo_u16", Halves(0x100, 3), Halves(0x100, 5), 0, Halves(0, 15)},
    {"mul_lo_u16", Halves(2, 0xFFFF), Halves(3, 0xFFFF), 0, Halves(6, 1)},
    {"add_i16", Halves(0xFFFF, 0x7FFF), Halves(1, 1), 0, Halves(0, 0x8000)},
    {"add_i16_clamp", Halves(0xFFFF, 0x7FFF), Halves(1, 1), 0, Halves(0, 0x7FFF)},
    {"add_i16_clamp", Halves(0x8000, 0x8000), Halves(1, 0xFFFF), 0, Halves(0x8001, 0x8000)},
    // (-1, 5) - (1, 7) = (-2, -2).
    {"sub_i16", Halves(0xFFFF, 5), Halves(1, 7), 0, Halves(0xFFFE, 0xFFFE)},
    // The amount is the first source's half, masked to four bits as the hardware masks a 16-bit shift: 17 shifts
    // by 1 and 32 by 0 (shifting by the whole half would push it out of its lane or past the 32-bit width).
    {"lshlrev_b16", Halves(17, 4), Halves(1, 1), 0, Halves(2, 16)},
    {"lshlrev_b16", Halves(32, 15), Halves(3, 1), 0, Halves(3, 0x8000)},
    {"lshlrev_b16", Halves(1, 1), Halves(0x8000, 0xC000), 0, Halves(0, 0x8000)},
    {"lshrrev_b16", Halves(1, 17), Halves(0x8000, 0x8000), 0, Halves(0x4000, 0x4000)},
    {"lshrrev_b16", Halves(0xFFFF, 16), Halves(0x8000, 0x1234), 0, Halves(1, 0x1234)},
    {"mad_u16", Halves(0x100, 2), Halves(0x100, 3), Halves(1, 4), Halves(1, 10)},
    {"mad_u16_clamp", Halves(0x100, 2), Halves(0x100, 3), Halves(1, 4), Halves(0xFFFF, 10)},
    {"add_u16", Halves(0xFFFF, 1), Halves(1, 2), 0, Halves(0, 3)},
    {"add_u16_clamp", Halves(0xFFFF, 1), Halves(1, 2), 0, Halves(0xFFFF, 3)},
    // The low result takes the high half of v0 and the high result its low half.
    {"add_u16_swapped", Halves(2, 1), Halves(0x20, 0x10), 0, Halves(0x21, 0x12)},
    {"sub_u16", Halves(1, 5), Halves(2, 3), 0, Halves(0xFFFF, 2)},
    // A clamped unsigned difference saturates at 0 (clamping the wrapped 32-bit difference would give 0xFFFF).
    {"sub_u16_clamp", Halves(1, 5), Halves(2, 3), 0, Halves(0, 2)},
    // The comparison is unsigned.
    {"max_u16", Halves(0x8000, 1), Halves(1, 0x8000), 0, Halves(0x8000, 0x8000)},
    {"min_u16", Halves(0x8000, 1), Halves(1, 0x8000), 0, Halves(1, 1)},
    {"fma_f16", Halves(kH2, kH05), Halves(kH3, kH4), Halves(kH1, kHm1), Halves(kH7, kH1)},
    // op_sel and op_sel_hi set on src0 and clear on src1: both halves are high(v0) + low(v1).
    {"add_f16_selected", Halves(kH1, kH2), Halves(kH05, kH4), 0, Halves(kH25, kH25)},
    {"add_f16_clamp", Halves(kH1, kHm1), Halves(kH05, kH025), 0, Halves(kH1, 0)},
    // neg negates the low half of src0, neg_hi the high half of src1.
    {"mul_f16_negated", Halves(kH2, kH3), Halves(kH05, kH2), 0, Halves(kHm1, kHm6)},
    {"min_f16", Halves(kH1, kHm2), Halves(kH05, kH4), 0, Halves(kH05, kHm2)},
    {"max_f16", Halves(kH1, kHm2), Halves(kH05, kH4), 0, Halves(kH1, kH4)},
    // op_sel_hi reads a source as half precision, op_sel picks the half; otherwise it is a 32-bit float.
    {"mix_f32_high_half", Halves(kH1, kH3), F(2.0f), F(0.5f), F(6.5f)},
    {"mix_f32_low_half", Halves(kH1, kH3), F(2.0f), F(0.5f), F(2.5f)},
    // neg_hi is the absolute value for the mixed forms.
    {"mix_f32_modifiers", F(2.0f), F(3.0f), F(-1.0f), F(-5.0f)},
    {"mix_f32_clamp", F(2.0f), F(3.0f), F(1.0f), F(1.0f)},
    // The half-precision forms keep the other half of v3 and ignore clamp.
    {"mixlo_f16", F(2.0f), F(3.0f), F(1.0f), Halves(kH7, kOldV3 >> 16)},
    {"mixhi_f16", F(2.0f), F(3.0f), F(1.0f), Halves(kOldV3 & 0xFFFF, kH7)},
    {"mixlo_f16_halves", Halves(kH1, kH3), Halves(kH2, 0x5555), Halves(kHInf, kH05), Halves(kH65, kOldV3 >> 16)},
};

TEST(VectorPacked, Results) {
    for (const PackedCase& c : kPackedCases) {
        SCOPED_TRACE(testing::Message() << c.tag << " " << std::hex << c.v0 << " " << c.v1 << " " << c.v2);
        translate_test::ExpectThreeSourceResult(Code().Sequence(c.tag), c.v0, c.v1, c.v2, kOldV3, c.d, {0, 63});
    }
}

// The integer packer is handed each half already narrowed to 16 bits, whatever it does with wider values: a
// carry, a borrow or a shifted-out bit stays in its own half.
TEST(VectorPacked, IntegerHalvesReachThePackerNarrowed) {
    const PackedCase cases[] = {
        {"add_u16", Halves(0xFFFF, 0xFFFF), Halves(1, 1), 0, 0},
        {"sub_i16", Halves(0xFFFF, 0), Halves(1, 1), 0, 0},
        {"lshlrev_b16", Halves(15, 1), Halves(0xFFFF, 0xFFFF), 0, 0},
        {"mad_u16", Halves(0xFFFF, 0xFFFF), Halves(0xFFFF, 0xFFFF), Halves(0xFFFF, 0xFFFF), 0},
        {"add_i16_clamp", Halves(0x8000, 0x8000), Halves(0xFFFF, 0xFFFF), 0, 0},
    };
    for (const PackedCase& c : cases) {
        SCOPED_TRACE(c.tag);
        Harness harness;
        Shader::IR::Block* block = harness.NewBlock();
        Shader::Gcn::Translator translator(harness.info, harness.runtime_info, harness.profile);
        translator.Translate(block, 0, IR::Condition::True, Code().Sequence(c.tag));
        gcn_eval::WaveState state;
        state.SetVgpr(0, c.v0);
        state.SetVgpr(1, c.v1);
        state.SetVgpr(2, c.v2);
        gcn_eval::Evaluator evaluator(state);
        translate_test::ExpectWellFormed(harness.info, block);
        evaluator.Run(*block);
        int packs = 0;
        for (const IR::Inst& inst : block->Instructions()) {
            if (inst.GetOpcode() != IR::Opcode::PackUint2x16)
                continue;
            ++packs;
            const gcn_eval::LaneValue halves = evaluator.ValueOf(inst.Arg(0), 0);
            EXPECT_LE(halves.e[0], 0xFFFFu);
            EXPECT_LE(halves.e[1], 0xFFFFu);
        }
        EXPECT_EQ(packs, 1);
    }
}

TEST(VectorPacked, SignedAndArithmeticShiftFormsFailTheTranslation) {
    for (const char* tag : {"mad_i16", "ashrrev_i16", "max_i16", "min_i16"}) {
        SCOPED_TRACE(tag);
        Harness harness;
        gcn_eval::WaveState state;
        harness.Run(Code().Sequence(tag), state);
        EXPECT_TRUE(harness.info.translation_failed);
    }
}

}  // namespace
