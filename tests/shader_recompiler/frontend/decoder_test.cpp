// The decoder's operand, modifier, literal and trailing-word rules on instructions assembled by llvm-mc (for SDWA
// and DPP, the second word from the next generation's assembler), and its stops on malformed code.
#include <gtest/gtest.h>

#include "gcn_test_util.h"

using namespace Shader::Gcn;
using gcn_test::DecodeOne;

// Feeds raw instruction words to the decoder and compares the fields of the decoded instruction
// with values worked out from the bit layout. Most checks go through DecodeOne; where the position
// in the code matters, a test builds a slice and a context itself, and the slice advances as
// instructions are taken from it. Malformed words are tried in two ways: as a stop that ends a
// child process with code 23, and as a refusal returned with a reason and a new position.
TEST(Decoder, ScalarMoveWithLiteralReadsTwoWords) {
    const std::vector<std::uint32_t> words = {0xBEEB03FF, 0x12345678, 0xBF810000};
    GcnCodeSlice slice(words);
    GcnDecodeContext context;
    const GcnInst inst = context.decodeInstruction(slice);
    EXPECT_EQ(inst.opcode, Opcode::S_MOV_B32);
    // Pins the number in the common opcode list, where the encodings follow one another. The
    // instruction word itself holds op 3, so a shift of the list would show here.
    EXPECT_EQ(static_cast<std::uint32_t>(inst.opcode), 70u);
    EXPECT_EQ(inst.encoding, InstEncoding::SOP1);
    EXPECT_EQ(inst.src[0].field, OperandField::Literal);
    EXPECT_EQ(inst.src[0].type, OperandType::U32);
    // The source field of the first word is 0xFF, which marks a literal; the decoded code is the
    // following word, not the marker.
    EXPECT_EQ(inst.src[0].code, 0x12345678u);
    EXPECT_EQ(inst.dst[0].field, OperandField::VccHi);
    EXPECT_EQ(inst.dst[0].type, OperandType::U32);
    // The 7-bit destination field of the word is 0x6B, which is 107, the upper half of VCC.
    EXPECT_EQ(inst.dst[0].code, 107u);
    EXPECT_EQ(inst.length, 8u);
    // Length and offset count bytes, so two words make 8, and the next decode starts at s_endpgm.
    EXPECT_EQ(slice.offset(), 8u);
    EXPECT_EQ(context.decodeInstruction(slice).opcode, Opcode::S_ENDPGM);  // the context is reused
    EXPECT_TRUE(slice.atEnd());
}

TEST(Decoder, MadmkLiteralBecomesThirdSource) {
    const GcnInst inst = DecodeOne({0x40020702, 0x00001234});  // v_madmk_f32 v1, v2, 0x1234, v3
    EXPECT_EQ(inst.opcode, Opcode::V_MADMK_F32);
    // No source field here holds the literal marker; the opcode alone calls for the extra word.
    // The assembly writes the constant between the two registers, but the decoder places it last.
    EXPECT_EQ(inst.src_count, 3u);
    EXPECT_EQ(inst.src[2].field, OperandField::Literal);
    EXPECT_EQ(inst.src[2].type, OperandType::F32);
    EXPECT_EQ(inst.src[2].code, 0x1234u);
    EXPECT_EQ(inst.length, 8u);
}

TEST(Decoder, OneLiteralWordServesEverySourceNamingIt) {
    const GcnInst both = DecodeOne({0x8702FFFF, 0x000004D2});  // s_and_b32 s2, 1234, 1234
    EXPECT_EQ(both.src[0].code, 1234u);
    EXPECT_EQ(both.src[1].field, OperandField::Literal);
    EXPECT_EQ(both.src[1].code, 1234u);
    // Both source fields are 0xFF, yet one word follows. Taking a word per marker would give 12
    // bytes and swallow the next instruction.
    EXPECT_EQ(both.length, 8u);
    const GcnInst madak = DecodeOne({0x420000FF, 0x11213141});  // v_madak_f32 v0, 0x11213141, v0, 0x11213141
    EXPECT_EQ(madak.src_count, 3u);
    EXPECT_EQ(madak.src[0].field, OperandField::Literal);
    EXPECT_EQ(madak.src[0].code, 0x11213141u);
    // The constant that the opcode itself requires and the literal named by src0 are the same
    // single word.
    EXPECT_EQ(madak.src[2].code, 0x11213141u);
    EXPECT_EQ(madak.length, 8u);
}

struct DestinationCase {
    const char* what;
    std::vector<std::uint32_t> words;
    Opcode opcode;
    // Does not limit which slots are filled: two of the cases below have a count of 0 or 1 and
    // still carry a register in dst[1].
    std::uint32_t dst_count;
    OperandField dst1_field;
    std::uint32_t dst1_code;
};

TEST(Decoder, CompareAndCarryDestinations) {
    // The short compare has no destination field, so VCC, code 106, is implied. The long compare
    // takes its register from the lowest byte of the first word, 0x06, and the carry forms take
    // theirs from bits 8 to 14, as 0x06 in 0xD24A0601.
    const DestinationCase cases[] = {
        {"v_cmp_eq_f32_e32 vcc, v1, v2", {0x7C040501}, Opcode::V_CMP_EQ_F32, 0, OperandField::VccLo, 106},
        {"v_cmp_eq_f32_e64 s[6:7], v1, v2", {0xD0040006, 0x00020501}, Opcode::V_CMP_EQ_F32, 1, OperandField::Sgpr, 6},
        {"v_add_i32_e64 v1, s[6:7], v2, v3", {0xD24A0601, 0x00020702}, Opcode::V_ADD_I32, 2, OperandField::Sgpr, 6},
        {"v_mad_u64_u32 v[0:1], s[4:5], v2, v3, v[4:5]", {0xD2EC0400, 0x04120702}, Opcode::V_MAD_U64_U32, 1,
         OperandField::Sgpr, 4},
    };
    for (const auto& c : cases) {
        const GcnInst inst = DecodeOne(c.words);
        EXPECT_EQ(inst.opcode, c.opcode) << c.what;
        EXPECT_EQ(inst.dst_count, c.dst_count) << c.what;
        EXPECT_EQ(inst.dst[1].field, c.dst1_field) << c.what;
        EXPECT_EQ(inst.dst[1].code, c.dst1_code) << c.what;
        // The result is a mask with one bit per lane, so it is 64 bits wide and the code names the
        // first register of a pair.
        EXPECT_EQ(inst.dst[1].type, OperandType::U64) << c.what;
    }
}

TEST(Decoder, Vop3Modifiers) {
    const GcnInst inst = DecodeOne({0xD2820A01, 0x2C120702});  // v_mad_f32 v1, -v2, |v3|, v4 clamp mul:2
    EXPECT_EQ(inst.opcode, Opcode::V_MAD_F32);
    // Sign bits are the top three bits of the second word, lowest bit for src0: 0x2C120702 has 001
    // there. The absolute bits sit in the first word, where 010 selects src1.
    EXPECT_TRUE(inst.src[0].neg);
    EXPECT_FALSE(inst.src[0].abs);
    EXPECT_TRUE(inst.src[1].abs);
    EXPECT_FALSE(inst.src[1].neg);
    EXPECT_TRUE(inst.dst[0].clamp);
    // The output modifier field holds 1, and the decoder stores the factor it stands for instead
    // of the field.
    EXPECT_EQ(inst.dst[0].multiplier, 2.0f);
    EXPECT_EQ(inst.src[2].field, OperandField::Vgpr);
    EXPECT_EQ(inst.src[2].code, 4u);
    // The raw control word is kept beside the decoded flags, and its bit 0 agrees with the flag on
    // src[0].
    EXPECT_EQ(inst.control.vop3.neg, 1u);
}

TEST(Decoder, SdwaAndDppWords) {
    // v_mov_b32_sdwa v1, v2 dst_sel:WORD_1 dst_unused:UNUSED_PRESERVE src0_sel:BYTE_1
    const GcnInst sdwa = DecodeOne({0x7E0202F9, 0x00011502});
    EXPECT_EQ(sdwa.opcode, Opcode::V_MOV_B32);
    EXPECT_EQ(sdwa.length, 8u);
    EXPECT_EQ(sdwa.src[0].field, OperandField::Vgpr);
    // The first word's source field holds the marker 0xF9, so the register number has to come from
    // the low byte of the second word.
    EXPECT_EQ(sdwa.src[0].code, 2u);
    EXPECT_EQ(sdwa.src[0].sdwa_sel, 1u);
    // Selectors 0 to 3 name bytes and 4 and 5 name the two halves, so WORD_1 is 5. The byte 0x15
    // holds this 5 in its low three bits and the 2 for UNUSED_PRESERVE above them.
    EXPECT_EQ(sdwa.dst[0].sdwa_sel, 5u);
    EXPECT_EQ(sdwa.dst[0].sdwa_unused, 2u);
    // v_add_f32 (this generation's op number) with src0_sel:WORD_1 src1_sel:BYTE_2
    const GcnInst sdwa2 = DecodeOne({0x060206F9, 0x02051602});
    EXPECT_EQ(sdwa2.opcode, Opcode::V_ADD_F32);
    EXPECT_EQ(sdwa2.src[0].sdwa_sel, 5u);
    EXPECT_EQ(sdwa2.src[1].field, OperandField::Vgpr);
    // The second source keeps its register in the first word; the extra word supplies just its
    // selector.
    EXPECT_EQ(sdwa2.src[1].code, 3u);
    EXPECT_EQ(sdwa2.src[1].sdwa_sel, 2u);
    // v_mov_b32_dpp v1, v2 quad_perm:[1,0,3,2] row_mask:0xf bank_mask:0xf
    const GcnInst dpp = DecodeOne({0x7E0202FA, 0xFF00B102});
    EXPECT_EQ(dpp.length, 8u);
    EXPECT_EQ(dpp.src[0].field, OperandField::Vgpr);
    EXPECT_EQ(dpp.src[0].code, 2u);
    // Asserted, since the optional is dereferenced on the following lines.
    ASSERT_TRUE(dpp.src[0].dpp.has_value());
    EXPECT_EQ(dpp.src[0].dpp->ctrl, DppCtrl::DppQuadPerm);
    // The permutation takes two bits per lane, first lane lowest: 1 + (0 << 2) + (3 << 4) + (2 <<
    // 6) = 177, which is 0xB1.
    EXPECT_EQ(dpp.src[0].dpp->value, 0xB1u);
    EXPECT_EQ(dpp.src[0].dpp->row_mask, 0xFu);
    EXPECT_EQ(dpp.src[0].dpp->bank_mask, 0xFu);
    // A literal source instead of the markers.
    const GcnInst literal = DecodeOne({0x7E0202FF, 0x3F800000});
    EXPECT_EQ(literal.length, 8u);
    EXPECT_EQ(literal.src[0].code, 0x3F800000u);
}

TEST(Decoder, MemoryAndExportControls) {
    // exp mrt0 v1, v2, v3, v4
    const GcnInst exp = DecodeOne({0xF800000F, 0x04030201});
    EXPECT_EQ(exp.opcode, Opcode::EXP);
    EXPECT_EQ(exp.dst_count, 0u);
    EXPECT_EQ(exp.length, 8u);
    // The four registers are the bytes of the second word from the lowest up, so 0x04030201 gives
    // 1, 2, 3, 4.
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(exp.src[i].field, OperandField::Vgpr);
        EXPECT_EQ(exp.src[i].code, i + 1);
    }
    EXPECT_EQ(exp.control.exp.en, 0xFu);
    // s_load_dwordx4 s[8:11], s[2:3], 0x4: count 4 replaces the sbase bits of the control word
    const GcnInst load = DecodeOne({0xC0840304});
    EXPECT_EQ(load.group, 50u);
    // The base field counts register pairs and is kept as encoded, so s[2:3] reads as 1. The
    // destination counts single registers and reads as 8.
    EXPECT_EQ(load.src[0].code, 1u);
    EXPECT_EQ(load.dst[0].code, 8u);
    EXPECT_EQ(load.control.smrd.count, 4u);
    EXPECT_EQ(load.control.smrd.offset, 4u);
    EXPECT_EQ(load.control.smrd.imm, 1u);
    // buffer_load_dwordx4 v[1:4], off, s[4:7], s1 offset:16 glc: count 4, size 16
    const GcnInst buffer = DecodeOne({0xE0384010, 0x01010100});
    EXPECT_EQ(buffer.opcode, Opcode::BUFFER_LOAD_DWORDX4);
    EXPECT_EQ(buffer.control.buffer.count, 4u);
    // The size is in bytes: four registers of 4 bytes. It equals the offset here by coincidence;
    // the two come from different places.
    EXPECT_EQ(buffer.control.buffer.size, 16u);
    EXPECT_EQ(buffer.control.buffer.offset, 16u);
    EXPECT_EQ(buffer.control.buffer.glc, 1u);
    // The scalar offset s1 is the fourth source, taken from the top byte of the second word.
    EXPECT_EQ(buffer.src[3].field, OperandField::Sgpr);
    EXPECT_EQ(buffer.src[3].code, 1u);
    // ds_read2_b32 v[10:11], v1 offset1:1: the dual flag replaces the op bits
    const GcnInst ds = DecodeOne({0xD8DC0100, 0x0A000001});
    EXPECT_EQ(ds.opcode, Opcode::DS_READ2_B32);
    EXPECT_EQ(ds.control.ds.dual, 1u);
    EXPECT_EQ(ds.control.ds.is32, 1u);
    EXPECT_EQ(ds.control.ds.offset1, 1u);
    EXPECT_EQ(ds.dst[0].code, 10u);
}

// Malformed code ends in a clear stop, never a read past the code or past a format table.
struct StopCase {
    const char* what;
    std::vector<std::uint32_t> words;
    // EXPECT_EXIT matches this as a regular expression against standard error, so an opening
    // parenthesis has to be escaped in the cases.
    const char* message;
};

TEST(Decoder, MalformedCodeStops) {
    // A name in a message comes from the common opcode list and not from the encoding's own table,
    // so SOP2 op 60 is reported as S_ADDK_I32, which belongs to another encoding. The cut cases
    // end exactly where a further word is due.
    const StopCase cases[] = {
        {"a two-word encoding cut after its first word", {0xD2820A01}, "shader code ends inside an instruction"},
        {"a literal missing at the end", {0xBEEB03FF}, "shader code ends inside an instruction"},
        {"an SDWA word missing at the end", {0x7E0202F9}, "shader code ends inside an instruction"},
        {"a madmk literal missing at the end", {0x40020702}, "shader code ends inside an instruction"},
        {"an empty span", {}, "shader code ends inside an instruction"},
        {"a VOP2 op past its table (59)", {0x76020501}, "Instruction format table incomplete for opcode V_LDEXP_F16"},
        {"a SOP2 op past its table (60)", {0x9E050201}, "Instruction format table incomplete for opcode S_ADDK_I32 \\(60, encoding = 0x80000000"},
        {"an unnamed MIMG op past its table", {0xF1FC0F00, 0x00000101}, "Instruction format table incomplete"},
        {"s_dcache_inv_vol, which the tables do not name", {0xC7400000},
         "for opcode SMRD op 29 \\(1615, encoding = 0xc0000000"},
        {"a FLAT word", {0xDC000000, 0}, "illegal encoding: 0xdc000000"},
        {"a malformed DPP control", {0x7E0202FA, 0xFF013002}, "malformed dpp_ctrl"},
    };
    // The decode runs in a child process, so its exit does not end the test and the remaining
    // cases still run.
    for (const auto& c : cases)
        EXPECT_EXIT(DecodeOne(c.words), testing::ExitedWithCode(23), c.message) << c.what;
}

// The listing entry point refuses what decodeInstruction stops on, with the same reason, and moves past the refused
// instruction's words so that a listing goes on.
TEST(Decoder, TryDecodeRefusesAndMovesOn) {
    const struct {
        const char* what;
        std::vector<std::uint32_t> words;
        // Searched for as plain text, so parentheses stand unescaped here, unlike in StopCase.
        const char* reason;
        // Where the slice must stand after the refusal, in bytes. Several cases carry a spare word
        // at the end, so that skipping 8 bytes differs from running to the end of the code; an
        // unknown encoding gives no length and moves on by one word.
        std::uint32_t offset_after;
    } cases[] = {
        {"a FLAT word: one word", {0xDC000000, 0}, "illegal encoding: 0xdc000000", 4},
        {"an untyped row with a literal", {0x7E0082FF, 0x22222222, 0}, "opcode V_CLREXCP (538", 8},
        {"an untyped two-word row", {0xD8500000, 0, 0}, "opcode DS_NOP (1638", 8},
        {"a two-word encoding cut short", {0xD2820A01}, "shader code ends inside an instruction", 4},
        {"a literal missing at the end", {0xBEEB03FF}, "shader code ends inside an instruction", 4},
        {"an SDWA word naming the DPP marker, at the end", {0x7E0202F9, 0x008000FA},
         "shader code ends inside an instruction at offset 0x8", 8},
        {"a malformed DPP control", {0x7E0202FA, 0xFF013002, 0}, "malformed dpp_ctrl", 8},
    };
    for (const auto& c : cases) {
        // A new slice and context for each case keep a refusal from affecting the next one.
        GcnCodeSlice slice(c.words);
        GcnDecodeContext context;
        std::string refusal;
        EXPECT_FALSE(context.tryDecodeInstruction(slice, refusal)) << c.what;
        EXPECT_NE(refusal.find(c.reason), std::string::npos) << c.what << ": " << refusal;
        EXPECT_EQ(slice.offset(), c.offset_after) << c.what;
    }
    // A well-formed instruction goes through the same entry point, so the test would notice if it
    // refused everything.
    const std::vector<std::uint32_t> good = {0xBEEB03FF, 0x12345678};
    GcnCodeSlice slice(good);
    GcnDecodeContext context;
    std::string refusal;
    const auto inst = context.tryDecodeInstruction(slice, refusal);
    // Asserted, because the result is dereferenced next and holds no instruction after a refusal.
    ASSERT_TRUE(inst);
    EXPECT_EQ(inst->src[0].code, 0x12345678u);
    EXPECT_TRUE(slice.atEnd());
}
