// Format rows, encoding classification, the three-operand opcode mapping and the instruction predicates.
#include <gtest/gtest.h>

#include "gcn_test_util.h"

using namespace Shader::Gcn;

namespace {

// Rows store operand types as plain integers, so the scoped enum needs this cast before it can sit
// in an expected row. A literal 0 in a type column means that the row has no operand type.
constexpr std::uint32_t T(OperandType t) {
    return static_cast<std::uint32_t>(t);
}
constexpr std::uint32_t C(InstCategory c) {
    return static_cast<std::uint32_t>(c);
}

}  // namespace

// Each case is checked twice: the raw op must map to the named opcode, and the row found under the
// same encoding and raw op must match in all six fields. A table shifted by one entry therefore
// fails on the name, on the fields or on both.
TEST(FormatTables, RowsOfNamedOperations) {
    using enum OperandType;
    constexpr auto ScalarALU = InstCategory::ScalarALU, ScalarMemory = InstCategory::ScalarMemory,
                   VectorALU = InstCategory::VectorALU, VectorMemory = InstCategory::VectorMemory,
                   FlowControl = InstCategory::FlowControl, DataShare = InstCategory::DataShare,
                   VectorInterpolation = InstCategory::VectorInterpolation, Export = InstCategory::Export,
                   DebugProfile = InstCategory::DebugProfile;
    // Here raw is the op field inside its own encoding, not an Opcode value. The row columns are
    // group, category, source count, destination count, source type and destination type, so
    // S_BCNT1_I32_B64 reads U64 and writes I32.
    struct Case {
        InstEncoding encoding;
        std::uint32_t raw;
        const char* name;
        InstructionFormatRow row;
    };
    // A row belongs to an encoding and raw op together, not to the operation alone. V_CNDMASK_B32
    // is VOP2 raw 0 with two sources, but VOP3 raw 256 with three.
    const Case cases[] = {
        {InstEncoding::SOP1, 3, "S_MOV_B32", {3, C(ScalarALU), 1, 1, T(U32), T(U32)}},
        {InstEncoding::SOP1, 4, "S_MOV_B64", {3, C(ScalarALU), 1, 1, T(U64), T(U64)}},
        {InstEncoding::SOP1, 16, "S_BCNT1_I32_B64", {8, C(ScalarALU), 1, 1, T(U64), T(I32)}},
        {InstEncoding::SOP1, 31, "S_GETPC_B64", {43, C(FlowControl), 0, 1, T(U64), T(U64)}},
        {InstEncoding::SOP1, 36, "S_AND_SAVEEXEC_B64", {11, C(ScalarALU), 1, 1, T(U64), T(U64)}},
        {InstEncoding::SOPP, 0, "S_NOP", {45, C(FlowControl), 0, 1, T(Any), T(Any)}},
        {InstEncoding::SOPP, 1, "S_ENDPGM", {43, C(FlowControl), 0, 1, T(Any), T(Any)}},
        {InstEncoding::SOPP, 12, "S_WAITCNT", {44, C(FlowControl), 0, 1, T(Any), T(Any)}},
        {InstEncoding::SOPP, 22, "S_TTRACEDATA", {79, C(DebugProfile), 0, 1, T(Any), T(Any)}},
        {InstEncoding::SOPK, 0, "S_MOVK_I32", {3, C(ScalarALU), 0, 1, T(I32), T(I32)}},
        {InstEncoding::SOPK, 21, "S_SETREG_IMM32_B32", {48, C(FlowControl), 0, 1, T(U32), T(U32)}},
        {InstEncoding::VOP2, 3, "V_ADD_F32", {21, C(VectorALU), 2, 1, T(F32), T(F32)}},
        {InstEncoding::VOP2, 32, "V_MADMK_F32", {21, C(VectorALU), 2, 1, T(F32), T(F32)}},
        {InstEncoding::VOP3, 256, "V_CNDMASK_B32", {18, C(VectorALU), 3, 1, T(U32), T(U32)}},
        {InstEncoding::VOP2, 0, "V_CNDMASK_B32", {18, C(VectorALU), 2, 1, T(U32), T(U32)}},
        {InstEncoding::VOP3, 374, "V_MAD_U64_U32", {35, C(VectorALU), 3, 1, T(U32), T(U64)}},
        {InstEncoding::VOP1, 11, "V_CVT_F32_F16", {39, C(VectorALU), 1, 1, T(F16), T(F32)}},
        {InstEncoding::VOPC, 20, "V_CMPX_GT_F32", {27, C(VectorALU), 2, 1, T(F32), T(F32)}},
        {InstEncoding::VOP3P, 15, "V_PK_ADD_F16", {20, C(VectorALU), 2, 1, T(F16), T(F16)}},
        {InstEncoding::SMRD, 2, "S_LOAD_DWORDX4", {50, C(ScalarMemory), 1, 1, T(U32), T(U32)}},
        {InstEncoding::SMRD, 8, "S_BUFFER_LOAD_DWORD", {50, C(ScalarMemory), 1, 1, T(F32), T(F32)}},
        {InstEncoding::SMRD, 30, "S_MEMTIME", {51, C(ScalarMemory), 0, 1, T(Any), T(U64)}},
        {InstEncoding::DS, 54, "DS_READ_B32", {59, C(DataShare), 3, 1, T(U32), T(U32)}},
        {InstEncoding::MUBUF, 12, "BUFFER_LOAD_DWORD", {52, C(VectorMemory), 4, 1, T(U32), T(F32)}},
        {InstEncoding::MUBUF, 3, "BUFFER_LOAD_FORMAT_XYZW", {53, C(VectorMemory), 4, 1, T(U32), T(F32)}},
        {InstEncoding::MTBUF, 7, "TBUFFER_STORE_FORMAT_XYZW", {53, C(VectorMemory), 4, 1, T(U32), T(F32)}},
        {InstEncoding::MIMG, 32, "IMAGE_SAMPLE", {56, C(VectorMemory), 4, 1, T(F32), T(F32)}},
        {InstEncoding::EXP, 0, "EXP", {78, C(Export), 4, 1, T(F32), T(Any)}},
        {InstEncoding::VINTRP, 0, "V_INTERP_P1_F32", {77, C(VectorInterpolation), 1, 1, T(F32), T(F32)}},
        // Rows present with category 0, and rows whose types are missing in one encoding only.
        {InstEncoding::SOP1, 34, "S_RFE_B64", {43, 0, 1, 1, T(U64), T(U64)}},
        {InstEncoding::VOPC, 170, "V_CMP_EQ_U16", {27, C(VectorALU), 2, 1, T(U16), T(U16)}},
        {InstEncoding::VOP3, 170, "V_CMP_EQ_U16", {27, C(VectorALU), 2, 1, 0, 0}},
        {InstEncoding::VOP1, 26, "V_FLOOR_F64", {21, C(VectorALU), 1, 1, T(F64), T(F64)}},
        {InstEncoding::VOP3, 410, "V_FLOOR_F64", {21, C(VectorALU), 1, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        const InstructionFormatRow row = InstructionFormat(c.encoding, c.raw);
        // Outside VOP3, an encoding's opcodes are contiguous from its base: SMRD raw 29 is opcode
        // 1615, so the base is 1586 and S_MEMTIME, raw 30, is 1616. VOP3 has to go through
        // Vop3Opcode because many of its raw ops are other encodings' operations: raw 256 must
        // give the same opcode as VOP2 raw 0.
        const auto opcode = c.encoding == InstEncoding::VOP3
                                ? Vop3Opcode(c.raw)
                                : static_cast<Opcode>(GetEncodingInfo(c.encoding)->opcode_base + c.raw);
        EXPECT_EQ(NameOf(opcode), c.name);
        EXPECT_EQ(row.group, c.row.group) << c.name;
        EXPECT_EQ(row.category, c.row.category) << c.name;
        EXPECT_EQ(row.src_count, c.row.src_count) << c.name;
        EXPECT_EQ(row.dst_count, c.row.dst_count) << c.name;
        // The type columns decide whether an operation can be decoded: where one is 0, the decoder
        // exits with a message that the format table is incomplete. Filling in the zero types of
        // the last cases would change that behaviour as well as this expectation.
        EXPECT_EQ(row.src_type, c.row.src_type) << c.name;
        EXPECT_EQ(row.dst_type, c.row.dst_type) << c.name;
    }
}

// Groups 50 and 53 are what the fetch-shader parser keys on: no other operation may carry them.
TEST(FormatTables, LoadGroupsAreExclusive) {
    // Walks the whole opcode range, so a newly named operation is picked up without editing a
    // list. Values without a name are gaps and are skipped.
    for (std::uint32_t value = 0; value < OpcodeLimit; ++value) {
        const std::string name(NameOf(static_cast<Opcode>(value)));
        if (name.empty())
            continue;
        // The expectation comes from the name alone, independently of the table. The prefix also
        // covers the wider forms, such as S_LOAD_DWORDX4.
        const bool scalar_load = name.starts_with("S_LOAD_DWORD") || name.starts_with("S_BUFFER_LOAD_DWORD");
        const bool format_access = name.starts_with("BUFFER_LOAD_FORMAT") ||
                                   name.starts_with("BUFFER_STORE_FORMAT") || name.starts_with("TBUFFER_");
        // An encoding has to be listed here for its rows to be checked. SOP1, DS and MIMG contain
        // neither kind of load, so they test that the two groups stay absent there.
        for (InstEncoding encoding : {InstEncoding::SMRD, InstEncoding::MUBUF, InstEncoding::MTBUF,
                                      InstEncoding::SOP1, InstEncoding::DS, InstEncoding::MIMG}) {
            const auto info = GetEncodingInfo(encoding);
            // An encoding owns the half-open range from its base to base plus rows. Without the
            // lower bound, the unsigned subtraction below would wrap: value 1585 against base 1586
            // would become 0xFFFFFFFF.
            if (value < info->opcode_base || value >= info->opcode_base + info->rows)
                continue;
            const std::uint32_t group = InstructionFormat(encoding, value - info->opcode_base).group;
            // Comparing two booleans checks both directions: a scalar load must have group 50, and
            // everything else must not.
            EXPECT_EQ(group == 50, scalar_load) << name;
            EXPECT_EQ(group == 53, format_access) << name;
        }
    }
}

// Valid indices run from 0 to rows - 1, so rows itself is the first one outside. The lookup must
// answer it with zero types, which callers already treat as an operation that cannot be decoded.
TEST(FormatTables, IndexPastTheTableHasNoRow) {
    for (InstEncoding encoding : {InstEncoding::VOP2, InstEncoding::SOP2, InstEncoding::MIMG, InstEncoding::VINTRP}) {
        const InstructionFormatRow row = InstructionFormat(encoding, GetEncodingInfo(encoding)->rows);
        EXPECT_EQ(row.src_type, 0u);
        EXPECT_EQ(row.dst_type, 0u);
    }
    // An encoding with no table is a different case from an index out of range: the process exits
    // with code 23. EXPECT_EXIT runs the call in a child process and matches the message against
    // its standard error.
    EXPECT_EXIT(InstructionFormat(InstEncoding::ILLEGAL, 0), testing::ExitedWithCode(23), "Unreachable code!");
}

TEST(Encodings, FirstWordClassification) {
    // Encoding prefixes differ in length and the short ones contain the long ones, so the longer
    // must win: 0x7E0202FF and 0x7C040501 have a clear top bit like VOP2, yet are VOP1 and VOPC.
    // Some words sit on boundaries: 0xBE7F0000 is still SOPK because SOP1 starts at 0xBE800000,
    // and 0xAFFFFFFF is the last SOP2 word before SOPK at 0xB0000000.
    const std::pair<std::uint32_t, InstEncoding> cases[] = {
        {0xBEEB03FF, InstEncoding::SOP1},  {0xBF0A0201, InstEncoding::SOPC},  {0xBF810000, InstEncoding::SOPP},
        {0x7C040501, InstEncoding::VOPC},  {0x7E0202FF, InstEncoding::VOP1},  {0x06020702, InstEncoding::VOP2},
        {0xC8000000, InstEncoding::VINTRP}, {0xCC0F4801, InstEncoding::VOP3P}, {0xD2820A01, InstEncoding::VOP3},
        {0xD8DC0100, InstEncoding::DS},    {0xE0384010, InstEncoding::MUBUF}, {0xE8000000, InstEncoding::MTBUF},
        {0xF0800F00, InstEncoding::MIMG},  {0xF800000F, InstEncoding::EXP},   {0xC0840304, InstEncoding::SMRD},
        {0xB0051234, InstEncoding::SOPK},  {0xBE7F0000, InstEncoding::SOPK},  {0x80050201, InstEncoding::SOP2},
        {0xAFFFFFFF, InstEncoding::SOP2},  {0xDC000000, InstEncoding::ILLEGAL}, {0xFC000000, InstEncoding::ILLEGAL},
        {0xD4000000, InstEncoding::ILLEGAL},
    };
    for (const auto& [word, encoding] : cases)
        EXPECT_EQ(GetInstructionEncoding(word), encoding) << std::hex << word;
}

TEST(Encodings, Vop3OpcodeMappingRoundTrips) {
    EXPECT_EQ(Vop3Opcode(2), Opcode::V_CMP_EQ_F32);
    // Raw ops from 512 up lie in a block of their own that starts at opcode 559 + 512 = 1071, so
    // 514 lands on 1073.
    EXPECT_EQ(static_cast<std::uint32_t>(Vop3Opcode(514)), 1073u);
    // The same mapping through the decoder: bits 17 to 25 of 0xD0040006 hold 2, and bit 16, the
    // tenth op bit, is clear.
    EXPECT_EQ(gcn_test::DecodeOne({0xD0040006, 0x00020501}).opcode, Opcode::V_CMP_EQ_F32);
    // Covers all values of the ten-bit op, unnamed ones included. A round trip is only possible if
    // no two raw ops share an opcode.
    for (std::uint32_t raw = 0; raw < 1024; ++raw)
        EXPECT_EQ(Vop3RawOp(Vop3Opcode(raw)), raw);
    // V_ADD_F32 is VOP2 raw 3, and VOP2 operations start at 256 in VOP3, hence 259.
    EXPECT_EQ(mapEncodingOp(InstEncoding::VOP3, Opcode::V_ADD_F32), 259u);
    EXPECT_EQ(mapEncodingOp(InstEncoding::VOP1, Opcode::V_MOV_B32), 1u);
}

TEST(Instruction, Predicates) {
    GcnInst branch;
    branch.opcode = Opcode::S_BRANCH;
    // The offset is a signed count of dwords from the instruction after the branch. 0xFFFF is -1,
    // so 0x40 + 4 - 4 returns to the branch itself; read as unsigned it would jump far forward.
    branch.control.sopp.simm = 0xFFFF;
    EXPECT_EQ(branch.BranchTarget(0x40), 0x40u);
    // 0x40 + 4 + 3 * 4 = 0x50.
    branch.control.sopp.simm = 3;
    EXPECT_EQ(branch.BranchTarget(0x40), 0x50u);

    // The CMPX forms also write EXEC. The cases mix float, integer, class and signalling compares,
    // since the predicate has to hold for each family.
    const std::pair<Opcode, bool> cmpx[] = {{Opcode::V_CMP_EQ_F32, false}, {Opcode::V_CMPX_CLASS_F64, true},
                                            {Opcode::V_CMPX_F_F32, true},  {Opcode::V_CMP_CLASS_F64, false},
                                            {Opcode::V_CMPSX_TRU_F64, true}, {Opcode::V_CMPX_TRU_U64, true},
                                            {Opcode::V_ADD_F32, false}};
    for (const auto& [opcode, expected] : cmpx) {
        GcnInst inst;
        inst.opcode = opcode;
        EXPECT_EQ(inst.IsCmpx(), expected) << NameOf(opcode);
    }
    // A terminator need not be a branch of either kind: S_ENDPGM and S_CBRANCH_JOIN end a block
    // while both branch predicates are false, the latter despite its name. S_SETPC_B64 counts as
    // unconditional although its target comes from a register.
    const std::tuple<Opcode, bool, bool, bool> kinds[] = {
        // opcode, unconditional, conditional, terminator
        {Opcode::S_BRANCH, true, false, true},        {Opcode::S_SETPC_B64, true, false, true},
        {Opcode::S_CBRANCH_EXECNZ, false, true, true}, {Opcode::S_ENDPGM, false, false, true},
        {Opcode::S_CBRANCH_JOIN, false, false, true}, {Opcode::S_NOP, false, false, false},
    };
    for (const auto& [opcode, unconditional, conditional, terminator] : kinds) {
        GcnInst inst;
        inst.opcode = opcode;
        EXPECT_EQ(inst.IsUnconditionalBranch(), unconditional) << NameOf(opcode);
        EXPECT_EQ(inst.IsConditionalBranch(), conditional) << NameOf(opcode);
        EXPECT_EQ(inst.IsTerminateInstruction(), terminator) << NameOf(opcode);
    }
    GcnInst debug_branch;
    debug_branch.opcode = Opcode::S_CBRANCH_CDBGUSER;
    // For this debug branch the predicate stops the process instead of answering false, so it
    // cannot be mistaken for an ordinary instruction.
    EXPECT_EXIT(debug_branch.IsConditionalBranch(), testing::ExitedWithCode(23), "Unimplemented code!");
}

TEST(Instruction, ImageModifiers) {
    using enum MimgModifier;
    // Modifiers combine as bit flags. The literal 212 also pins the numeric values of the flags it
    // combines, so renumbering them fails here. A result of 0 does not identify a plain sample, as
    // IMAGE_LOAD and IMAGE_GET_LOD give it too.
    const std::pair<Opcode, std::uint32_t> cases[] = {
        {Opcode::IMAGE_SAMPLE, 0},
        {Opcode::IMAGE_SAMPLE_CL, LodClamp},
        {Opcode::IMAGE_GATHER4_C_LZ_O, Compare | Level0 | Offsets},
        {Opcode::IMAGE_SAMPLE_C_CD_CL_O, 212},
        {Opcode::IMAGE_SAMPLE_D, Derivative},
        {Opcode::IMAGE_GATHER4, 0},
        {Opcode::IMAGE_GET_LOD, 0},
        {Opcode::IMAGE_LOAD, 0},
    };
    for (const auto& [opcode, flags] : cases)
        EXPECT_EQ(getMimgModifier(opcode), flags) << NameOf(opcode);
}

TEST(Instruction, DppControls) {
    struct Case {
        std::uint32_t ctrl;
        DppCtrl kind;
        std::uint16_t value;
    };
    // Below 0x100 the whole control is the quad permutation. Shifts and rotates keep their amount
    // in the low four bits, so 0x11F is a right shift by 15 and 0x125 a rotate by 5. The mirrors
    // take no amount and report 0.
    const Case cases[] = {{0x0B1, DppCtrl::DppQuadPerm, 0xB1}, {0x101, DppCtrl::DppRowShl, 1},
                          {0x11F, DppCtrl::DppRowShr, 15},    {0x125, DppCtrl::DppRowRor, 5},
                          {0x140, DppCtrl::DppRowMirror, 0},  {0x141, DppCtrl::DppRowHalfMirror, 0}};
    for (const Case& c : cases) {
        // Builds the DPP word: control from bit 8, bound_ctrl at bit 19, bank mask from bit 24 and
        // row mask from bit 28. The two masks differ so that swapping them would be noticed.
        const DppOperation op = Dpp::GetOperation(c.ctrl << 8 | 1u << 19 | 0x3u << 24 | 0xCu << 28);
        EXPECT_EQ(op.ctrl, c.kind) << std::hex << c.ctrl;
        EXPECT_EQ(op.value, c.value) << std::hex << c.ctrl;
        EXPECT_TRUE(op.bound_ctrl);
        EXPECT_EQ(op.bank_mask, 0x3u);
        EXPECT_EQ(op.row_mask, 0xCu);
    }
    // The first three are a shift or rotate by 0, which has no encoding. 0x130 and 0x13F bound the
    // gap before the mirrors, and 0x142 is just past them.
    for (std::uint32_t bad : {0x100u, 0x110u, 0x120u, 0x130u, 0x13Fu, 0x142u})
        EXPECT_EXIT(Dpp::GetOperation(bad << 8), testing::ExitedWithCode(23), "malformed dpp_ctrl") << bad;
    InstControl control;
    // The op_sel_hi bits are not adjacent: source 0 uses bit 59 and source 2 uses bit 14. Reading
    // three bits in a row from 59 would find bit 61 clear and fail the check for source 2.
    control.raw = (1ull << 59) | (1ull << 14);
    EXPECT_TRUE(control.vop3p.get_op_sel_hi(0));
    EXPECT_FALSE(control.vop3p.get_op_sel_hi(1));
    EXPECT_TRUE(control.vop3p.get_op_sel_hi(2));
    // Only sources 0 to 2 exist; any other index must exit with the index in the message rather
    // than read an unrelated bit.
    EXPECT_EXIT(control.vop3p.get_op_sel_hi(3), testing::ExitedWithCode(23), "get_op_sel_hi: 3");
}
