// Vector ALU translations run in the evaluator; expected values follow the ISA's definitions of each operation.
#include <bit>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "tests/shader_recompiler/frontend/translate/translate_test_util.h"

namespace {

using translate_test::Harness;
using translate_test::LoadTaggedCode;
namespace IR = Shader::IR;

// Status a failed assertion exits with; the death test at the end of the file requires it together
// with the message.
constexpr int kStopCode = 23;

// The static local loads the tagged code on the first call and keeps it for the later ones, so the
// tests share one copy and must not depend on which of them runs first.
const translate_test::TaggedCode& Code() {
    static const translate_test::TaggedCode code = LoadTaggedCode("vector_alu");
    return code;
}

uint32_t F(float value) {
    return std::bit_cast<uint32_t>(value);
}
// A double occupies two VGPRs, low word first. For 1.0, stored as 0x3FF00000'00000000, Lo gives 0
// and Hi gives 0x3FF00000.
uint32_t Lo(double value) {
    return static_cast<uint32_t>(std::bit_cast<uint64_t>(value));
}
uint32_t Hi(double value) {
    return static_cast<uint32_t>(std::bit_cast<uint64_t>(value) >> 32);
}
uint64_t D(double value) {
    return std::bit_cast<uint64_t>(value);
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr uint32_t kNan = 0x7FC00000;
// A nonzero start shows whether the old v3 takes part: mac yields 2 * 3 + 1 = 7, while an
// instruction that does not accumulate must replace it.
constexpr uint32_t kAccumulator = 0x3F800000;  // v3 before the instruction: 1.0

// v3 = op(v0, v1, v2), the same inputs in every lane.
struct AluCase {
    // Names the instruction sequence to run; several rows may share a tag with different inputs.
    const char* tag;
    uint32_t v0;
    uint32_t v1;
    uint32_t v2;
    // Expected bits of v3, so that NaNs and signed zeros are stated exactly.
    uint32_t d;
};

// A zero operand of mul_legacy wins even over infinity or NaN. The legacy min and max return v1
// when the comparison fails, so min_legacy of NaN and 3 is 3, but of 3 and NaN is NaN. Shift
// amounts use five bits: 33 shifts by 1, 36 by 4. mul_i24 sign-extends 0x00FFFFFF to -1, giving
// -2. pk_u8 takes its byte index modulo 4, so index 5 puts 300, clamped to 0xFF, in byte 1. cubeid
// settles ties in favour of z, then y: (1, 2, 2) gives face 4 and (1, 2, 1) face 2.
const AluCase kAluCases[] = {
    {"add_modifiers", F(-2.0f), F(3.0f), 0, F(-1.0f)},
    {"mul_output_modifiers", F(0.25f), F(1.0f), 0, F(0.0f)},
    {"mul_output_modifiers", F(-0.25f), F(1.0f), 0, F(0.5f)},
    // Integer constants keep their bits when moved as floats.
    {"mov_inline_int", 0, 0, 0, 1},
    {"subrev_f32", F(1.0f), F(5.0f), 0, F(4.0f)},
    {"mul_legacy", F(0.0f), F(kInf), 0, F(0.0f)},
    {"mul_legacy", F(-0.0f), F(5.0f), 0, F(0.0f)},
    {"mul_legacy", kNan, F(0.0f), 0, F(0.0f)},
    {"mul_legacy", F(1.5f), F(2.0f), 0, F(3.0f)},
    {"mul_f32", F(1.5f), F(-2.0f), 0, F(-3.0f)},
    {"min_legacy", kNan, F(3.0f), 0, F(3.0f)},
    {"min_legacy", F(3.0f), kNan, 0, kNan},
    {"min_legacy", F(3.0f), F(-1.0f), 0, F(-1.0f)},
    {"max_legacy", kNan, F(1.0f), 0, F(1.0f)},
    {"mac", F(2.0f), F(3.0f), 0, F(7.0f)},
    {"madmk", F(3.0f), F(1.0f), 0, F(7.0f)},
    {"madak", F(3.0f), F(1.0f), 0, F(5.0f)},
    {"mul_i24", 0x00FFFFFF, 2, 0, 0xFFFFFFFE},
    {"mul_u24", 0x01FFFFFF, 2, 0, 0x01FFFFFE},
    {"lshr", 0x80000000, 33, 0, 0x40000000},
    {"lshlrev", 4, 1, 0, 16},
    {"ashrrev", 36, 0x80000000, 0, 0xF8000000},
    {"bfm", 0, 0, 0, 0},
    {"bfm", 31, 1, 0, 0xFFFFFFFE},
    {"bcnt", 0xFF, 5, 0, 13},
    {"xor", 0xF0F0, 0xFF00, 0, 0x0FF0},
    {"ldexp", F(1.5f), 3, 0, F(12.0f)},
    {"pkrtz", F(1.0f), F(2.0f), 0, 0x40003C00},
    {"pknorm_u16", F(1.0f), F(0.0f), 0, 0x0000FFFF},
    {"pk_u16", 0x1234, 0x2, 0, 0x00021234},
    {"cvt_off_inline", 0, 0, 0, F(-0.5f)},
    {"cvt_off_literal", 0, 0, 0, F(-0.0625f)},
    {"ubyte2", 0x00FF0000, 0, 0, F(255.0f)},
    {"rpi", F(2.5f), 0, 0, 3},
    {"rpi", F(-0.5f), 0, 0, 0},
    {"flr", F(-0.5f), 0, 0, 0xFFFFFFFF},
    {"cvt_i32", F(-1.5f), 0, 0, 0xFFFFFFFF},
    {"cvt_u32", F(3.75f), 0, 0, 3},
    {"cvt_f32_i32", 0xFFFFFFFD, 0, 0, F(-3.0f)},
    {"cvt_f32_f16", 0xABCD3C00, 0, 0, F(1.0f)},
    {"rcp_legacy", F(0.0f), 0, 0, F(0.0f)},
    {"rcp_legacy", F(-0.0f), 0, 0, F(-0.0f)},
    {"rcp_legacy", F(2.0f), 0, 0, F(0.5f)},
    {"ffbh_u32", 0, 0, 0, 0xFFFFFFFF},
    {"ffbh_u32", 1, 0, 0, 31},
    {"ffbh_i32", 0xFFFFFFFF, 0, 0, 0xFFFFFFFF},
    {"ffbh_i32", 0x40000000, 0, 0, 1},
    {"ffbh_i32", 0xFFFF0000, 0, 0, 16},
    {"ffbl", 0x100, 0, 0, 8},
    {"bfrev", 1, 0, 0, 0x80000000},
    {"fract", F(-0.25f), 0, 0, F(0.75f)},
    {"rndne", F(2.5f), 0, 0, F(2.0f)},
    {"rndne", F(3.5f), 0, 0, F(4.0f)},
    {"frexp_exp", F(8.0f), 0, 0, 4},
    {"frexp_mant", F(8.0f), 0, 0, F(0.5f)},
    {"mad", F(2.0f), F(3.0f), F(1.0f), F(7.0f)},
    {"mad_i24", 0x00FFFFFF, 3, 10, 7},
    // A computed offset is masked to five bits.
    {"bfe_u32", 0xABCD1234, 33, 8, 0x1A},
    {"bfe_i32", 0x80, 4, 4, 0xFFFFFFF8},
    {"bfi", 0xFF00FF00, 0x12345678, 0xABCDEF01, 0x12CD5601},
    {"min3_f32", F(3.0f), F(1.0f), F(2.0f), F(1.0f)},
    {"med3_f32", F(3.0f), F(1.0f), F(2.0f), F(2.0f)},
    {"med3_i32", 0xFFFFFFFF, 5, 0, 0},
    {"max3_u32", 0xFFFFFFFF, 1, 2, 0xFFFFFFFF},
    {"sad", 3, 10, 100, 107},
    {"sad", 10, 3, 100, 107},
    {"sad_zero", 0, 10, 100, 110},
    {"pk_u8", F(300.0f), 5, 0x11223344, 0x1122FF44},
    {"pk_u8", kNan, 5, 0x11223344, 0x11220044},
    {"pk_u8", F(2.5f), 0, 0x11223344, 0x11223302},
    {"pk_u8", F(3.5f), 3, 0x11223344, 0x04223344},
    {"alignbit", 0x12345678, 0x9ABCDEF0, 0, 0x9ABCDEF0},
    {"alignbit", 0x12345678, 0x9ABCDEF0, 8, 0x789ABCDE},
    {"alignbyte", 0x12345678, 0x9ABCDEF0, 5, 0x789ABCDE},
    {"mul_lo", 0x10000, 0x10001, 0, 0x10000},
    {"mul_hi_i32", 0xFFFFFFFF, 1, 0, 0xFFFFFFFF},
    {"mul_hi_u32", 0xFFFFFFFF, 2, 0, 1},
    {"cubeid", F(-2.0f), F(1.0f), F(1.0f), F(1.0f)},
    {"cubeid", F(1.0f), F(1.0f), F(1.0f), F(4.0f)},
    {"cubeid", F(1.0f), F(2.0f), F(2.0f), F(4.0f)},
    {"cubeid", F(1.0f), F(2.0f), F(1.0f), F(2.0f)},
    {"cubesc", F(-2.0f), F(1.0f), F(0.5f), F(0.5f)},
    {"cubema", F(0.5f), F(-3.0f), F(1.0f), F(-6.0f)},
};

TEST(VectorAlu, Results) {
    for (const AluCase& c : kAluCases) {
        // The tag alone does not identify a row, so the inputs are part of the trace.
        SCOPED_TRACE(testing::Message() << c.tag << " " << std::hex << c.v0 << " " << c.v1 << " " << c.v2);
        // The accumulator goes in as the starting v3 and c.d is what the instruction must leave
        // there.
        translate_test::ExpectThreeSourceResult(Code().Sequence(c.tag), c.v0, c.v1, c.v2, kAccumulator, c.d, {0, 40});
    }
}

// Compares, carries and 64-bit results. s[4:5] starts as kUntouched, VCC as vcc_in, s[6:7] as pair_in.
constexpr uint64_t kAll = ~uint64_t{0};
// A pattern unlike the masks the rows expect as results, so a stray write to s[4:5] shows up.
constexpr uint64_t kUntouched = 0x5A5A5A5A'5A5A5A5Aull;

// Rows may stop early: the trailing optionals are then empty and their checks are skipped, while
// the three masks after the inputs are compared for each row.
struct MaskCase {
    const char* tag;
    // Starting v0 to v3; elements a row leaves out are zero. 64-bit operands take two elements,
    // low word first.
    std::array<uint32_t, 4> v;
    // Usually the opposite of the expected VCC, so that an instruction which fails to write it
    // cannot pass. Where the result goes to a named pair, a value such as 0x77 must survive
    // instead.
    uint64_t vcc_in;
    uint64_t exec_in;
    // Serves as the carry-in of addc_pair and as the old contents of the pair that mad_u64
    // overwrites with its carry.
    uint64_t pair_in;
    uint64_t vcc;
    uint64_t s45;
    // Differs from exec_in only where a CMPX turns lanes off.
    uint64_t exec;
    // Expected v3 in lane 0; give it only when EXEC keeps that lane on.
    std::optional<uint32_t> v3;
    // Expected 64-bit result in lane 0, with v4 as the low word and v5 as the high one.
    std::optional<uint64_t> v45;
};

// Carries and borrows are lane masks, so with equal inputs in the lanes they come out as all ones
// or zero. subb computes 0 - 0 - 1 = 0xFFFFFFFF and borrows; subbrev swaps its operands, 5 - 1 - 1
// = 3. For mad_u64, 2 * 3 plus 2^64 - 1 wraps to 5 with a carry, while 6 + 4 = 10 has none.
// lshl_b64 masks its amount to six bits, so a shift by 64 leaves 1 unchanged. cvt_i32_f64
// truncates -2.5 to -2. A compare that is false clears the whole VCC, even where it started as all
// ones.
const MaskCase kMaskCases[] = {
    // The negated compares hold for unordered operands: "not equal" of a NaN is true.
    {"cmp_neq_f32", {kNan, F(1.0f)}, 0, kAll, 0, kAll, kUntouched, kAll},
    {"cmp_neq_f32", {F(1.0f), F(1.0f)}, kAll, kAll, 0, 0, kUntouched, kAll},
    {"cmp_lg_f32", {kNan, F(1.0f)}, kAll, kAll, 0, 0, kUntouched, kAll},
    {"cmp_lg_f32", {F(2.0f), F(1.0f)}, 0, kAll, 0, kAll, kUntouched, kAll},
    {"cmp_u_f32", {kNan, F(1.0f)}, 0, kAll, 0, kAll, kUntouched, kAll},
    {"cmp_u_f32", {F(0.0f), F(1.0f)}, kAll, kAll, 0, 0, kUntouched, kAll},
    {"cmp_nge_f32", {kNan, F(1.0f)}, 0, kAll, 0, kAll, kUntouched, kAll},
    {"cmp_nge_f32", {F(1.0f), F(2.0f)}, 0, kAll, 0, kAll, kUntouched, kAll},
    {"cmp_nge_f32", {F(2.0f), F(1.0f)}, kAll, kAll, 0, 0, kUntouched, kAll},
    {"cmp_nlt_f32", {F(1.0f), kNan}, 0x77, kAll, 0, 0x77, kAll, kAll},
    {"cmp_lt_i32", {0xFFFFFFFF, 0}, 0, kAll, 0, kAll, kUntouched, kAll},
    {"cmp_lt_u32", {0xFFFFFFFF, 0}, kAll, kAll, 0, 0, kUntouched, kAll},
    {"cmp_ge_e64", {F(2.0f), F(1.0f)}, 0x77, kAll, 0, 0x77, kAll, kAll},
    // CMPX never turns a lane on; the mask it writes is the new EXEC.
    {"cmpx_gt_f32", {F(2.0f), F(1.0f)}, 0, 0x0F, 0, 0x0F, kUntouched, 0x0F},
    {"cmpx_gt_f32", {F(1.0f), F(2.0f)}, kAll, 0x0F, 0, 0, kUntouched, 0},
    {"cmpx_tru_f32", {0, 0}, 0, 0xF0F0, 0, 0xF0F0, kUntouched, 0xF0F0},
    {"cmpx_f_u32", {0, 0}, kAll, kAll, 0, 0, kUntouched, 0},
    {"cmp_eq_u64", {1, 2, 1, 2}, 0, kAll, 0, kAll, kUntouched, kAll},
    {"cmp_eq_u64", {1, 2, 1, 3}, kAll, kAll, 0, 0, kUntouched, kAll},
    {"cmp_lt_f64", {Lo(1.0), Hi(1.0), Lo(2.0), Hi(2.0)}, 0, kAll, 0, kAll, kUntouched, kAll},
    {"cmp_nge_f64", {0, 0x7FF80000, Lo(2.0), Hi(2.0)}, 0, kAll, 0, kAll, kUntouched, kAll},
    // The class masks are the exact union of their classes: 0x207 is "not finite", so an infinity belongs.
    {"class_register", {F(kInf), 0x207}, 0, kAll, 0, kAll, kUntouched, kAll},
    {"class_register", {kNan, 0x207}, 0, kAll, 0, kAll, kUntouched, kAll},
    {"class_register", {F(1.0f), 0x207}, kAll, kAll, 0, 0, kUntouched, kAll},
    {"class_register", {0x7F800001, 0x1}, 0, kAll, 0, kAll, kUntouched, kAll},
    {"class_nan", {kNan}, 0, kAll, 0, 0, kAll, kAll},
    {"class_nan", {F(-kInf)}, 0, kAll, 0, 0, 0, kAll},
    {"class_negative", {F(-2.0f)}, 0, kAll, 0, 0, kAll, kAll},
    {"class_negative", {F(-0.0f)}, 0, kAll, 0, 0, kAll, kAll},
    {"class_negative", {F(-kInf)}, 0, kAll, 0, 0, kAll, kAll},
    {"class_negative", {0x80000001}, 0, kAll, 0, 0, kAll, kAll},
    // +0.0 is not a negative class.
    {"class_negative", {F(0.0f)}, 0, kAll, 0, 0, 0, kAll},
    {"class_negative", {F(1.0f)}, 0, kAll, 0, 0, 0, kAll},
    {"class_positive_zero", {F(0.0f)}, 0, kAll, 0, 0, kAll, kAll},
    {"class_positive_zero", {F(-0.0f)}, 0, kAll, 0, 0, 0, kAll},
    {"add_i32", {0xFFFFFFFF, 1}, 0, kAll, 0, kAll, kUntouched, kAll, 0u},
    {"add_i32", {1, 2}, kAll, kAll, 0, 0, kUntouched, kAll, 3u},
    {"add_i32_pair", {0xFFFFFFFF, 1}, 0x1234, kAll, 0, 0x1234, kAll, kAll, 0u},
    {"sub_i32", {0, 1}, 0, kAll, 0, kAll, kUntouched, kAll, 0xFFFFFFFFu},
    {"subrev_i32", {1, 0}, 0, kAll, 0, kAll, kUntouched, kAll, 0xFFFFFFFFu},
    {"subrev_i32", {1, 5}, kAll, kAll, 0, 0, kUntouched, kAll, 4u},
    {"addc_vcc", {0xFFFFFFFF, 0}, kAll, kAll, 0, kAll, kUntouched, kAll, 0u},
    {"addc_vcc", {1, 2}, 0, kAll, 0, 0, kUntouched, kAll, 3u},
    // The three-source form takes its carry-in from the pair it names, not from VCC.
    {"addc_pair", {0xFFFFFFFF, 0}, 0, kAll, kAll, 0, kAll, kAll, 0u},
    {"addc_pair", {5, 6}, kAll, kAll, 0, kAll, 0, kAll, 11u},
    {"subb", {0, 0}, kAll, kAll, 0, kAll, kUntouched, kAll, 0xFFFFFFFFu},
    {"subbrev", {1, 5}, kAll, kAll, 0, 0, kUntouched, kAll, 3u},
    // The carry of the 64-bit multiply-add goes to the pair it names; VCC is left alone.
    {"mad_u64", {2, 3, 0xFFFFFFFF, 0xFFFFFFFF}, 0x99, kAll, 0, 0x99, kUntouched, kAll, std::nullopt, 5},
    {"mad_u64", {2, 3, 4, 0}, 0x99, kAll, kAll, 0x99, kUntouched, kAll, std::nullopt, 10},
    {"lshl_b64", {1, 0, 64, 0}, 0, kAll, 0, 0, kUntouched, kAll, std::nullopt, 1},
    {"lshl_b64", {1, 0, 33, 0}, 0, kAll, 0, 0, kUntouched, kAll, std::nullopt, uint64_t{1} << 33},
    {"ashr_i64", {0, 0x80000000, 4, 0}, 0, kAll, 0, 0, kUntouched, kAll, std::nullopt, 0xF8000000'00000000ull},
    {"add_f64", {Lo(1.5), Hi(1.5), Lo(2.25), Hi(2.25)}, 0, kAll, 0, 0, kUntouched, kAll, std::nullopt, D(3.75)},
    {"fma_f64", {Lo(2.0), Hi(2.0), Lo(3.0), Hi(3.0)}, 0, kAll, 0, 0, kUntouched, kAll, std::nullopt, D(8.0)},
    {"cvt_f64_i32", {0xFFFFFFFD}, 0, kAll, 0, 0, kUntouched, kAll, std::nullopt, D(-3.0)},
    {"cvt_i32_f64", {Lo(-2.5), Hi(-2.5)}, 0, kAll, 0, 0, kUntouched, kAll, 0xFFFFFFFEu},
};

// Each row gets a new harness and wave state, so masks and failure flags cannot leak from one row
// into the next. The registers are set before Run because it both translates and executes the
// sequence.
TEST(VectorAlu, MasksCarriesAndWideResults) {
    for (const MaskCase& c : kMaskCases) {
        SCOPED_TRACE(testing::Message() << c.tag << " " << std::hex << c.v[0] << " " << c.v[1]);
        Harness harness;
        gcn_eval::WaveState state;
        for (uint32_t i = 0; i < c.v.size(); ++i)
            state.SetVgpr(i, c.v[i]);
        state.SetVcc(c.vcc_in);
        state.SetExecMask(c.exec_in);
        state.SetSgpr64(4, kUntouched);
        state.SetSgpr64(6, c.pair_in);
        harness.Run(Code().Sequence(c.tag), state);
        EXPECT_TRUE(state.errors.empty()) << state.errors.front();
        // Checked apart from the evaluator's errors: an instruction the translator refuses emits
        // nothing, so it raises no evaluator error, and registers left alone could match the
        // expected values.
        EXPECT_FALSE(harness.info.translation_failed);
        EXPECT_EQ(state.Vcc(), c.vcc);
        EXPECT_EQ(state.Sgpr64(4), c.s45);
        EXPECT_EQ(state.ExecMask(), c.exec);
        // The tag is a C string, so comparing it directly with == would compare pointers; the
        // std::string makes it a comparison of text.
        if (std::string(c.tag) == "mad_u64") {
            // Both mad_u64 rows start s[6:7] at the inverse of the carry they expect: zero before
            // the sum that wraps, all ones before the sum that does not. Keep that pairing when
            // adding rows, since the expected carry is derived from pair_in rather than stored.
            EXPECT_EQ(state.Sgpr64(6), c.pair_in == 0 ? kAll : 0);
        }
        if (c.v3) {
            EXPECT_EQ(state.vgpr[0][3], *c.v3);
        }
        if (c.v45) {
            // The high word is widened before the shift, because shifting a 32-bit value by 32 is
            // undefined.
            EXPECT_EQ(state.vgpr[0][4] | (uint64_t{state.vgpr[0][5]} << 32), *c.v45);
        }
    }
}

// Here the result depends on the lane, so the expectation is a function of the lane number and the
// whole wave is compared.
TEST(VectorAlu, LaneMaskSelectionAndLaneCounts) {
    struct Case {
        const char* tag;
        uint32_t v0;
        uint32_t v1;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        uint32_t (*expected)(int lane);
    };
    // mbcnt counts the mask bits below the lane and adds v1. With a full mask and v1 = 1, mbcnt_lo
    // gives 6 in lane 5 and stays at 33 from lane 32 on; mbcnt_hi is 0 up to lane 32 and gives 8
    // in lane 40.
    const Case cases[] = {
        {"cndmask_vcc", 10, 20, [](int lane) { return lane % 2 ? 20u : 10u; }},
        {"cndmask_pair", 10, 20, [](int lane) { return lane >= 32 ? 20u : 10u; }},
        {"mbcnt_lo", 0xFFFFFFFF, 1, [](int lane) { return static_cast<uint32_t>(std::min(lane, 32) + 1); }},
        {"mbcnt_hi", 0xFFFFFFFF, 0, [](int lane) { return static_cast<uint32_t>(std::max(lane - 32, 0)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        Harness harness;
        gcn_eval::WaveState state;
        state.SetVgpr(0, c.v0);
        state.SetVgpr(1, c.v1);
        // Sets the odd lanes, so cndmask_vcc takes v1 there and v0 in the even ones.
        state.SetVcc(0xAAAAAAAA'AAAAAAAAull);
        // Sets lanes 32 to 63, so the pair form selects differently from VCC and a translation
        // that reads the wrong mask is caught.
        state.SetSgpr64(4, 0xFFFFFFFF'00000000ull);
        harness.Run(Code().Sequence(c.tag), state);
        EXPECT_TRUE(state.errors.empty()) << state.errors.front();
        // The assertion inside leaves the test at the first wrong lane, which avoids up to 64
        // messages but also skips the remaining tags.
        for (int lane = 0; lane < gcn_eval::kLanes; ++lane)
            ASSERT_EQ(state.vgpr[lane][3], c.expected(lane)) << "lane " << lane;
    }
}

TEST(VectorAlu, HalfConversionLeavesTheHighHalfClear) {
    for (const bool native : {true, false}) {
        Harness harness;
        // Has to be set before Run, since the profile is an input of the translation. Both
        // settings must give the same register value.
        harness.profile.support_float16 = native;
        gcn_eval::WaveState state;
        state.SetVgpr(0, F(-2.0f));
        // All ones beforehand, so a conversion that wrote only the low half would leave 0xFFFFC000
        // instead of 0x0000C000, the half-precision -2.0.
        state.SetVgpr(3, 0xFFFFFFFF);
        harness.Run(Code().Sequence("cvt_f16"), state);
        EXPECT_TRUE(state.errors.empty()) << state.errors.front();
        EXPECT_EQ(state.vgpr[0][3], 0xC000u) << native;
    }
}

TEST(VectorAlu, SadWithAZeroConstantEmitsNoMinOrMax) {
    Harness harness;
    gcn_eval::WaveState state;
    const IR::Block* block = harness.Run(Code().Sequence("sad_zero"), state);
    // The result table cannot show this property: taking max minus min would also give 110 for 0,
    // 10 and 100. With one operand zero, the unsigned difference is the other operand, so neither
    // opcode is needed.
    for (const auto& inst : block->Instructions()) {
        EXPECT_NE(inst.GetOpcode(), IR::Opcode::UMax32);
        EXPECT_NE(inst.GetOpcode(), IR::Opcode::UMin32);
    }
}

// M0 is added to the register number in the instruction and the sum is checked against the
// allocation. With M0 = 3, movrels reads v13; with 6 it would reach v16, so it reads v0. With M0 =
// 7, movreld would reach v17, so its write is dropped and v15 keeps 0x10F. movrelsd moves both
// ends: with M0 = 1 it copies v11 to v12.
TEST(VectorAlu, M0RelativeMovesStayWithinTheAllocatedRegisters) {
    struct Case {
        const char* tag;
        uint32_t m0;
        // The register inspected afterwards: the destination where a write is expected, otherwise
        // one that must still hold its own 0x100 + r.
        uint32_t reg;
        uint32_t expected;
    };
    // Register r holds 0x100 + r; v0 holds 0x100. Sixteen registers are allocated.
    const Case cases[] = {
        {"movrels", 3, 3, 0x10D},
        {"movrels", 6, 3, 0x100},
        {"movreld", 2, 12, 0x100},
        {"movreld", 7, 15, 0x10F},
        {"movrelsd", 1, 12, 0x10B},
        // A base at or past the allocated registers reads v0 and writes nothing.
        {"movrels_past_allocated", 0, 3, 0x100},
        {"movreld_past_allocated", 0, 20, 0x114},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tag << " m0=" << c.m0);
        Harness harness;
        // Must be set before Run, because the translation takes its register bound from here.
        harness.runtime_info.num_allocated_vgprs = 16;
        gcn_eval::WaveState state;
        // Fills past the sixteen allocated registers on purpose: an unchecked read of v16 would
        // return 0x110 and not v0's 0x100, and v20 has a known value to keep.
        for (uint32_t r = 0; r < 21; ++r)
            state.SetVgpr(r, 0x100 + r);
        state.SetM0(c.m0);
        harness.Run(Code().Sequence(c.tag), state);
        EXPECT_TRUE(state.errors.empty()) << state.errors.front();
        EXPECT_EQ(state.vgpr[0][c.reg], c.expected);
    }
}

TEST(VectorAlu, UnroutedCompareFailsTheTranslationAndNopEmitsNothing) {
    Harness harness;
    gcn_eval::WaveState state;
    // Capturing has to begin before the translation, which is when the unknown opcode is reported;
    // GetCapturedStderr ends the capture and returns the text.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(harness.Run(Code().Sequence("missing"), state)->empty());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Unknown opcode V_CMP_O_F32 (172, category = VectorALU)"), std::string::npos) << log;
    EXPECT_TRUE(harness.info.translation_failed);

    // A second harness is needed because the first one's failure flag is already set. The nop also
    // leaves an empty block, so the flag is what tells the two outcomes apart.
    Harness clean;
    EXPECT_TRUE(clean.Run(Code().Sequence("nop"), state)->empty());
    EXPECT_FALSE(clean.info.translation_failed);
}

}  // namespace

namespace {

// 16-bit operations read the half each source's op_sel names and write the half the destination's names; the
// other half of the destination keeps its bits.
TEST(VectorAlu, SixteenBitHalves) {
    struct Case {
        const char* tag;
        uint32_t v1;
        uint32_t v2;
        uint32_t v3;
        // Starting value of the destination; its unwritten half must reappear in d.
        uint32_t d_in;
        uint32_t d_reg;
        uint32_t d;
    };
    // add_f16 adds 1.0 and 2.0 to get 0x4200 in the low half and keeps 0xABCD above it.
    // lshrrev_b16_high takes its amount, 1, from the high half of v1 and puts 0x4000 in the high
    // half of v4. ashrrev_i16 copies the sign bit of the 16-bit value, so 0x8000 becomes 0xC000
    // with nothing carried into the upper half.
    const Case cases[] = {
        {"add_f16", 0x3C00, 0x4000, 0xABCD0000, 0xABCD0000, 3, 0xABCD4200},
        // The amount is masked to four bits: 17 shifts by 1.
        {"lshrrev_b16", 17, 0x8000, 0, 0xFFFF0000, 4, 0xFFFF4000},
        {"lshrrev_b16_high", 0x00010000, 0x8000, 0, 0x0000FFFF, 4, 0x4000FFFF},
        {"ashrrev_i16", 1, 0x8000, 0, 0, 4, 0x0000C000},
        {"med3_f16", 0x3C00, 0x4200, 0x4000, 0x12340000, 4, 0x12344000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        Harness harness;
        gcn_eval::WaveState state;
        state.SetVgpr(1, c.v1);
        state.SetVgpr(2, c.v2);
        state.SetVgpr(3, c.v3);
        // Comes after the sources because the destination may be one of them: add_f16 writes v3,
        // so this replaces the value set just above, and such a row must give v3 and d_in the same
        // value.
        state.SetVgpr(c.d_reg, c.d_in);
        harness.Run(Code().Sequence(c.tag), state);
        EXPECT_TRUE(state.errors.empty()) << state.errors.front();
        EXPECT_FALSE(harness.info.translation_failed);
        EXPECT_EQ(state.vgpr[0][c.d_reg], c.d);
    }
}

}  // namespace

namespace {

// The offset is needed as a constant during translation. The inline and literal forms in the
// result table supply one, but a register's value is not known until the shader runs, so the
// translator asserts. The harness is built inside the statement, so all of this happens in the
// process that exits.
TEST(VectorAluDeathTest, OffsetConversionNeedsAConstant) {
    EXPECT_EXIT(
        {
            Harness harness;
            gcn_eval::WaveState state;
            harness.Run(Code().Sequence("cvt_off_register"), state);
        },
        testing::ExitedWithCode(kStopCode), "Assertion Failed!");
}

}  // namespace
