// Scalar ALU translations run in the evaluator; expected values follow the ISA's definitions of each operation.
#include <optional>

#include <gtest/gtest.h>

#include "tests/shader_recompiler/frontend/translate/translate_test_util.h"

namespace {

using translate_test::Harness;
using translate_test::LoadTaggedCode;

// Checks scalar ALU translation with two tables, one of 32-bit and one of 64-bit forms, and two
// separate cases for an overlapping EXEC save and for VCC. A row names a tag in the assembled
// source; the test puts the row's inputs into a new wave state, translates and runs the tagged
// instructions, then compares the destination, SCC and, for the 64-bit rows, EXEC. The decoded
// source is a function-local static, so it is loaded on the first call and shared by the tests. A
// new row needs instructions with the same tag in that source, using the registers its table
// assumes.
const translate_test::TaggedCode& Code() {
    static const translate_test::TaggedCode code = LoadTaggedCode("scalar_alu");
    return code;
}

// Marker put in s2 before the run. Compare rows expect it back, which shows that they set SCC
// without writing a register. In the other rows it differs from the expected result, so a missing
// write fails.
constexpr uint32_t kUnset = 0xDEAD0000;

// 32-bit forms: s2 = op(s0, s1); SOPK forms use s2 as source and destination. scc_out empty: SCC unchanged.
struct Case32 {
    const char* tag;
    uint32_t s0;
    uint32_t s1;
    // Value of s2 before the run. It matters where the old value takes part: bitset0_b32 clears
    // bit 31 of 0xFFFFFFFF, and cmovk with SCC clear must keep the 1 it finds.
    uint32_t s2;
    // Often the opposite of the expected SCC, so that an instruction that fails to write SCC fails
    // its row. It is also an operand of the carry, borrow, select and cmovk rows: addc_u32 of 1
    // and 2 with SCC set gives 4.
    bool scc_in;
    uint32_t d;
    // The test replaces an empty value with scc_in. Rows such as mov_b32 express the same thing by
    // repeating scc_in here.
    std::optional<bool> scc_out;
};

// Rows favour wrap-around, sign and masking edges. For bfe_u32, offset 4 and width 8 take
// 0xABCD1234 >> 4 = 0x0ABCD123 and keep 0x23. bfm_b32 with 4 and 8 builds four ones shifted left
// by eight, 0xF00, while a width of 33 counts as 1. bitset1_b32 with 37 sets bit 37 & 31 = 5,
// giving 0x20. The absolute value of 0x80000000 does not fit in 32 signed bits, so it stays
// 0x80000000.
const Case32 kCases32[] = {
    {"add_u32", 0xFFFFFFFF, 1, kUnset, false, 0, true},
    {"add_u32", 5, 7, kUnset, true, 12, false},
    {"sub_u32", 0, 1, kUnset, false, 0xFFFFFFFF, true},
    {"sub_u32", 7, 5, kUnset, true, 2, false},
    {"add_i32", 0x7FFFFFFF, 1, kUnset, false, 0x80000000, true},
    {"add_i32", 0xFFFFFFFF, 1, kUnset, true, 0, false},
    {"sub_i32", 0x80000000, 1, kUnset, false, 0x7FFFFFFF, true},
    {"sub_i32", 0, 1, kUnset, true, 0xFFFFFFFF, false},
    // The carry comes from the second addition.
    {"addc_u32", 0xFFFFFFFF, 0, kUnset, true, 0, true},
    {"addc_u32", 0xFFFFFFFF, 1, kUnset, false, 0, true},
    {"addc_u32", 1, 2, kUnset, true, 4, false},
    {"subb_u32", 0, 0, kUnset, true, 0xFFFFFFFF, true},
    {"subb_u32", 5, 2, kUnset, true, 2, false},
    {"min_u32", 3, 3, kUnset, false, 3, true},
    {"min_u32", 0xFFFFFFFF, 1, kUnset, true, 1, false},
    {"min_i32", 0xFFFFFFFF, 1, kUnset, false, 0xFFFFFFFF, true},
    {"max_u32", 0xFFFFFFFF, 1, kUnset, false, 0xFFFFFFFF, true},
    {"max_i32", 0xFFFFFFFF, 1, kUnset, true, 1, false},
    {"cselect_b32", 10, 20, kUnset, true, 10, std::nullopt},
    {"cselect_b32", 10, 20, kUnset, false, 20, std::nullopt},
    {"and_b32", 0xF0F0, 0x0FF0, kUnset, false, 0x00F0, true},
    {"and_b32", 0xF000, 0x0FFF, kUnset, true, 0, false},
    {"andn2_b32", 0xFFFF, 0x00FF, kUnset, false, 0xFF00, true},
    {"nand_b32", 0xFFFFFFFF, 0xFFFFFFFF, kUnset, true, 0, false},
    {"or_b32", 0xF000, 0x000F, kUnset, false, 0xF00F, true},
    {"xor_b32", 0xFFFF, 0xFFFF, kUnset, true, 0, false},
    // Shift counts use their low five bits.
    {"lshl_b32", 1, 33, kUnset, false, 2, true},
    {"lshl_b32", 0x80000000, 1, kUnset, true, 0, false},
    {"lshr_b32", 0x80000000, 63, kUnset, false, 1, true},
    {"ashr_i32", 0x80000000, 4, kUnset, false, 0xF8000000, true},
    {"bfm_b32", 4, 8, kUnset, true, 0xF00, true},
    {"bfm_b32", 33, 0, kUnset, false, 1, false},
    {"mul_i32", 0xFFFFFFFF, 5, kUnset, false, 0xFFFFFFFB, false},
    // Width in bits 16..22, offset in bits 0..4; the other bits of S1 are ignored.
    {"bfe_u32", 0xABCD1234, (8u << 16) | 4 | 0xFF80FFE0u, kUnset, false, 0x23, true},
    {"bfe_i32", 0x00000F00, (4u << 16) | 8, kUnset, false, 0xFFFFFFFF, true},
    {"bfe_u32", 0x00000F00, (4u << 16) | 12, kUnset, true, 0, false},
    {"absdiff_i32", 3, 10, kUnset, false, 7, true},
    {"absdiff_i32", 0x80000000, 0, kUnset, false, 0x80000000, true},
    {"mov_b32", 0xCAFEF00D, 0, kUnset, true, 0xCAFEF00D, true},
    {"mov_inline_neg", 0, 0, kUnset, false, 0xFFFFFFF0, false},
    {"mov_literal", 0, 0, kUnset, false, 0x12345678, false},
    {"mov_scc", 0, 0, kUnset, true, 1, true},
    {"not_b32", 0xFFFFFFFF, 0, kUnset, true, 0, false},
    {"brev_b32", 0x00000001, 0, kUnset, false, 0x80000000, false},
    {"bcnt1_b32", 0xF0F0F0F0, 0, kUnset, false, 16, true},
    {"bcnt1_b32", 0, 0, kUnset, true, 0, false},
    {"ff1_b32", 0x00000100, 0, kUnset, false, 8, false},
    {"ff1_b32", 0, 0, kUnset, false, 0xFFFFFFFF, false},
    {"flbit_b32", 0, 0, kUnset, false, 0xFFFFFFFF, false},
    {"flbit_b32", 1, 0, kUnset, false, 31, false},
    {"flbit_b32", 0x80000000, 0, kUnset, false, 0, false},
    {"bitset1_b32", 37, 0, 0, false, 0x20, false},
    {"bitset0_b32", 31, 0, 0xFFFFFFFF, true, 0x7FFFFFFF, true},
    {"abs_i32", 0xFFFFFFFB, 0, kUnset, false, 5, true},
    {"abs_i32", 0x80000000, 0, kUnset, false, 0x80000000, true},
    {"cmp_eq_u32", 4, 4, kUnset, false, kUnset, true},
    {"cmp_lg_i32", 4, 4, kUnset, true, kUnset, false},
    {"cmp_lt_i32", 0xFFFFFFFF, 0, kUnset, false, kUnset, true},
    {"cmp_lt_u32", 0xFFFFFFFF, 0, kUnset, true, kUnset, false},
    {"cmp_ge_i32", 0x80000000, 0x7FFFFFFF, kUnset, true, kUnset, false},
    {"cmp_le_u32", 7, 7, kUnset, false, kUnset, true},
    {"bitcmp0_b32", 0xFFFFFFFE, 32, kUnset, false, kUnset, true},
    {"bitcmp1_b32", 0x80000000, 31, kUnset, false, kUnset, true},
    // SOPK immediates are sign-extended, except by the unsigned compares, which zero-extend them.
    {"movk", 0, 0, kUnset, false, 0xFFFF8000, false},
    {"cmovk", 0, 0, 1, true, 0x7FFF, true},
    {"cmovk", 0, 0, 1, false, 1, false},
    {"cmpk_eq_i32", 0, 0, 0xFFFFFFFF, false, 0xFFFFFFFF, true},
    {"cmpk_eq_u32", 0, 0, 0xFFFF, false, 0xFFFF, true},
    {"cmpk_eq_u32", 0, 0, 0xFFFFFFFF, true, 0xFFFFFFFF, false},
    {"cmpk_lt_u32", 0, 0, 0x10000, true, 0x10000, false},
    {"cmpk_lt_u32", 0, 0, 0xFFFE, false, 0xFFFE, true},
    {"cmpk_gt_i32", 0, 0, 0xFFFFFFFF, false, 0xFFFFFFFF, true},
    {"addk_i32", 0, 0, 0x7FFFFFFF, false, 0x80000000, true},
    {"addk_i32", 0, 0, 0xFFFFFFFF, true, 0, false},
    {"mulk_i32", 0, 0, 7, true, 0xFFFFFFEB, true},
};

TEST(ScalarAlu, ThirtyTwoBitResultsAndScc) {
    for (const Case32& c : kCases32) {
        SCOPED_TRACE(testing::Message() << c.tag << " s0=" << std::hex << c.s0 << " s1=" << c.s1);
        // A new harness and state for each row keep registers, SCC and the failure flag of one row
        // from reaching the next.
        Harness harness;
        gcn_eval::WaveState state;
        state.SetSgpr(0, c.s0);
        state.SetSgpr(1, c.s1);
        state.SetSgpr(2, c.s2);
        state.SetScc(c.scc_in);
        harness.Run(Code().Sequence(c.tag), state);
        // The message is built only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(state.errors.empty()) << state.errors.front();
        // The translator can go on after an opcode it lacks, so a run without evaluator errors
        // does not prove that the instruction was translated.
        EXPECT_FALSE(harness.info.translation_failed);
        // A scalar result must be the same in all lanes. The first lane, the last lane and one
        // from the upper half are sampled.
        for (int lane : {0, 37, 63}) {
            EXPECT_EQ(state.Sgpr(2, lane), c.d);
            EXPECT_EQ(state.scc[lane], c.scc_out.value_or(c.scc_in));
        }
    }
}

// 64-bit forms: s[4:5] = op(s[0:1], s[2:3]). SCC and EXEC are checked in every lane: a lane-mask result defines
// SCC per lane as that lane's bit.
struct Case64 {
    const char* tag;
    uint64_t s0;
    uint64_t s1;
    // Value of s[4:5] before the run. Rows that write only s4 start from 0, so the whole pair can
    // be compared with d.
    uint64_t d_in;
    bool scc_in;
    uint64_t exec_in;
    uint64_t d;
    // Bit n is the SCC of lane n. Lane-mask operations repeat their result here, while shifts and
    // bit counts give kAll or 0, because their SCC is one answer for the whole wave.
    std::optional<uint64_t> scc_lanes;  // empty: unchanged
    uint64_t exec_out;
};

constexpr uint64_t kAll = ~uint64_t{0};
constexpr uint64_t kA = 0xF0F0F0F0'0000FFFFull;
// Within each 32-bit half, kA and kB together contain all four pairings of input bits, so the
// logic operations can be told apart. The halves also differ, which exposes swapped words: kA & kB
// is 0xF000F000'000000FF.
constexpr uint64_t kB = 0xFF00FF00'00FF00FFull;

// Shift counts and bit numbers use their low six bits here: 65 shifts by 1, and 63 + 64 clears bit
// 63, leaving kAll >> 1. The saveexec rows return the old EXEC in d and the combined mask in both
// SCC and EXEC; for and_saveexec, 0x00FF & 0x0F0F gives 0x000F in each 16-bit group. orn2_saveexec
// starts with only lane 0 active, yet its result is expected in all lanes, since scalar
// instructions do not depend on EXEC.
const Case64 kCases64[] = {
    {"and_b64", kA, kB, 0, false, kAll, kA & kB, kA & kB, kAll},
    {"andn2_b64", kA, kB, 0, false, kAll, kA & ~kB, kA & ~kB, kAll},
    {"nand_b64", kA, kB, 0, false, kAll, ~(kA & kB), ~(kA & kB), kAll},
    {"or_b64", kA, kB, 0, false, kAll, kA | kB, kA | kB, kAll},
    {"orn2_b64", kA, kB, 0, false, kAll, kA | ~kB, kA | ~kB, kAll},
    {"nor_b64", kA, kB, 0, false, kAll, ~(kA | kB), ~(kA | kB), kAll},
    {"xor_b64", kA, kB, 0, false, kAll, kA ^ kB, kA ^ kB, kAll},
    {"xnor_b64", kA, kB, 0, false, kAll, ~(kA ^ kB), ~(kA ^ kB), kAll},
    // Lane 0's bit is clear although the result is not zero.
    {"and_b64", 0x2, 0x3, 0, true, kAll, 0x2, 0x2, kAll},
    {"lshl_b64", 1, 65, 0, false, kAll, 2, kAll, kAll},
    {"lshl_b64", 0x80000000'00000000ull, 1, 0, true, kAll, 0, 0, kAll},
    {"ashr_i64", 0x80000000'00000000ull, 60, 0, false, kAll, 0xFFFFFFFF'FFFFFFF8ull, kAll, kAll},
    {"cselect_b64", kA, kB, 0, true, kAll, kA, std::nullopt, kAll},
    {"cselect_b64", kA, kB, 0, false, kAll, kB, std::nullopt, kAll},
    {"mov_b64", kA, 0, 0, false, kAll, kA, std::nullopt, kAll},
    {"mov_b64_inline", 0, 0, 0, false, kAll, kAll, std::nullopt, kAll},
    {"not_b64", kA, 0, 0, false, kAll, ~kA, ~kA, kAll},
    // Whole-quad mode is not modelled, but the destination is written (with the source mask).
    {"wqm_b64", kA, 0, 0x1234, false, kAll, kA, std::nullopt, kAll},
    {"bcnt1_b64", kA, 0, 0, false, kAll, 32, kAll, kAll},
    {"ff1_b64", 0x10000000'00000000ull, 0, 0, false, kAll, 60, std::nullopt, kAll},
    {"flbit_b64", 1, 0, 0, false, kAll, 63, std::nullopt, kAll},
    {"flbit_b64", 0, 0, 0, false, kAll, 0xFFFFFFFF, std::nullopt, kAll},
    {"bitset1_b64", 0, 40, 0, false, kAll, uint64_t{1} << 40, std::nullopt, kAll},
    {"bitset0_b64", 0, 63 + 64, kAll, false, kAll, kAll >> 1, std::nullopt, kAll},
    {"bitcmp1_b64", uint64_t{1} << 45, 45, 0, false, kAll, 0, kAll, kAll},
    {"and_saveexec", 0x00FF00FF'00FF00FFull, 0, 0, false, 0x0F0F0F0F'0F0F0F0Full, 0x0F0F0F0F'0F0F0F0Full,
     0x000F000F'000F000Full, 0x000F000F'000F000Full},
    {"orn2_saveexec", 0, 0, 0, false, 0x1, 0x1, ~uint64_t{1}, ~uint64_t{1}},
    {"write_exec", 0x8000000000000001ull, 0, 0, false, kAll, 0, std::nullopt, 0x8000000000000001ull},
    {"read_exec", 0, 0, 0, false, 0x00000001'80000000ull, 0x00000001'80000000ull, std::nullopt,
     0x00000001'80000000ull},
};

TEST(ScalarAlu, SixtyFourBitResultsSccAndExec) {
    for (const Case64& c : kCases64) {
        SCOPED_TRACE(testing::Message() << c.tag << " s0=" << std::hex << c.s0 << " s1=" << c.s1);
        Harness harness;
        gcn_eval::WaveState state;
        state.SetSgpr64(0, c.s0);
        // A 32-bit second operand, such as the shift count 65, occupies s2 and leaves s3 at 0.
        state.SetSgpr64(2, c.s1);
        state.SetSgpr64(4, c.d_in);
        state.SetScc(c.scc_in);
        state.SetExecMask(c.exec_in);
        harness.Run(Code().Sequence(c.tag), state);
        EXPECT_TRUE(state.errors.empty()) << state.errors.front();
        uint64_t scc_lanes = 0;
        // The assertion in this loop is fatal: the first wrong lane ends the whole test, and later
        // rows are not run.
        for (int lane = 0; lane < gcn_eval::kLanes; ++lane) {
            // The lane's flag is widened before the shift, because lane numbers reach past 31 and
            // a 32-bit shift could not place them.
            scc_lanes |= uint64_t{state.scc[lane]} << lane;
            // The 32-bit results land in s4 with s5 left at 0.
            ASSERT_EQ(state.Sgpr64(4, lane), c.d) << "lane " << lane;
        }
        // An unchanged SCC was set from one bool for the whole wave, so it reads back as all ones
        // or zero.
        EXPECT_EQ(scc_lanes, c.scc_lanes.value_or(c.scc_in ? kAll : 0));
        EXPECT_EQ(state.ExecMask(), c.exec_out);
    }
}

// The pair is both source and destination. The new mask must be 0x0000FFFF & 0x00FF00FF =
// 0x000000FF in each half. If the old EXEC were stored before the source was read, the AND would
// combine EXEC with itself and leave 0x00FF00FF.
TEST(ScalarAlu, SaveExecIntoItsOwnSourcePairUsesTheOldPairValue) {
    Harness harness;
    gcn_eval::WaveState state;
    state.SetSgpr64(0, 0x0000FFFF'0000FFFFull);
    state.SetExecMask(0x00FF00FF'00FF00FFull);
    harness.Run(Code().Sequence("saveexec_same_pair"), state);
    EXPECT_EQ(state.Sgpr64(0), 0x00FF00FF'00FF00FFull);
    EXPECT_EQ(state.ExecMask(), 0x000000FF'000000FFull);
}

// Uses a value whose halves differ, so that exchanged halves show up. The lanes read are
// arbitrary, since a scalar write reaches them all.
TEST(ScalarAlu, VccTravelsAsTwoHalves) {
    Harness harness;
    gcn_eval::WaveState state;
    state.SetSgpr64(0, 0x12345678'9ABCDEF0ull);
    harness.Run(Code().Sequence("write_vcc"), state);
    EXPECT_EQ(state.vcc_lo[5], 0x9ABCDEF0u);
    EXPECT_EQ(state.vcc_hi[5], 0x12345678u);
    // This run translates into a separate block, so the value must come from the VCC kept in the
    // state, not from a value in the first block.
    harness.Run(Code().Sequence("read_vcc"), state);
    EXPECT_EQ(state.Sgpr64(4, 9), 0x12345678'9ABCDEF0ull);
}

}  // namespace
