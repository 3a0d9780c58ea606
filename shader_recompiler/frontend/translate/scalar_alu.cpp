// Scalar ALU: the SOP2, SOP1, SOPK and SOPC instructions on scalar registers and SCC.
#include "common/assert.h"
#include "shader_recompiler/frontend/translate/translate.h"

namespace Shader::Gcn {
namespace {

// The sign bit of a 32-bit value, as 0 or 1.
IR::U32 SignBit(IR::IREmitter& ir, const IR::U32& value) {
    // The logical shift brings in zeros, so 0x80000000 gives 1 and 0x7FFFFFFF gives 0. The signed
    // adds and the signed subtract compare these bits to find an overflow.
    return IR::U32{ir.ShiftRightLogical(value, ir.Imm32(31u))};
}

}  // namespace

// Entry point for scalar ALU instructions, which picks a handler by encoding and then by opcode.
// SOPK and SOPC go to their own tables, and the rest share this switch. Variants of one operation
// use one handler with a NegateMode or a flag, and an opcode without a case goes to
// LogMissingOpcode.
void Translator::EmitScalarAlu(const GcnInst& inst) {
    if (inst.encoding == InstEncoding::SOPK)
        return EmitSOPK(inst);
    if (inst.encoding == InstEncoding::SOPC)
        return EmitSOPC(inst);
    switch (inst.opcode) {
    case Opcode::S_ADD_U32:
        return S_ADD_U32(inst);
    case Opcode::S_SUB_U32:
        return S_SUB_U32(inst);
    case Opcode::S_ADD_I32:
        return S_ADD_I32(inst);
    case Opcode::S_SUB_I32:
        return S_SUB_I32(inst);
    case Opcode::S_ADDC_U32:
        return S_ADDC_U32(inst);
    case Opcode::S_SUBB_U32:
        return S_SUBB_U32(inst);
    // The signed and unsigned forms share a handler despite its _U32 name; the flag selects the
    // comparison.
    case Opcode::S_MIN_I32:
        return S_MIN_U32(true, inst);
    case Opcode::S_MIN_U32:
        return S_MIN_U32(false, inst);
    case Opcode::S_MAX_I32:
        return S_MAX_U32(true, inst);
    case Opcode::S_MAX_U32:
        return S_MAX_U32(false, inst);
    case Opcode::S_CSELECT_B32:
        return S_CSELECT_B32(inst);
    case Opcode::S_CSELECT_B64:
        return S_CSELECT_B64(inst);
    case Opcode::S_AND_B32:
        return S_AND_B32(NegateMode::None, inst);
    case Opcode::S_ANDN2_B32:
        return S_AND_B32(NegateMode::Src1, inst);
    case Opcode::S_NAND_B32:
        return S_AND_B32(NegateMode::Result, inst);
    case Opcode::S_OR_B32:
        return S_OR_B32(inst);
    case Opcode::S_XOR_B32:
        return S_XOR_B32(inst);
    case Opcode::S_AND_B64:
        return S_AND_B64(NegateMode::None, inst);
    case Opcode::S_ANDN2_B64:
        return S_AND_B64(NegateMode::Src1, inst);
    case Opcode::S_NAND_B64:
        return S_AND_B64(NegateMode::Result, inst);
    // Five opcodes share S_OR_B64. The flag switches from OR to XOR, and the mode inverts src1 or
    // the result, so NOR is an inverted OR and XNOR an inverted XOR.
    case Opcode::S_OR_B64:
        return S_OR_B64(NegateMode::None, false, inst);
    case Opcode::S_ORN2_B64:
        return S_OR_B64(NegateMode::Src1, false, inst);
    case Opcode::S_NOR_B64:
        return S_OR_B64(NegateMode::Result, false, inst);
    case Opcode::S_XOR_B64:
        return S_OR_B64(NegateMode::None, true, inst);
    case Opcode::S_XNOR_B64:
        return S_OR_B64(NegateMode::Result, true, inst);
    case Opcode::S_LSHL_B32:
        return S_LSHL_B32(inst);
    case Opcode::S_LSHL_B64:
        return S_LSHL_B64(inst);
    case Opcode::S_LSHR_B32:
        return S_LSHR_B32(inst);
    case Opcode::S_ASHR_I32:
        return S_ASHR_I32(inst);
    case Opcode::S_ASHR_I64:
        return S_ASHR_I64(inst);
    case Opcode::S_BFM_B32:
        return S_BFM_B32(inst);
    case Opcode::S_MUL_I32:
        return S_MUL_I32(inst);
    case Opcode::S_BFE_U32:
        return S_BFE(inst, false);
    case Opcode::S_BFE_I32:
        return S_BFE(inst, true);
    case Opcode::S_ABSDIFF_I32:
        return S_ABSDIFF_I32(inst);
    case Opcode::S_MOV_B32:
        return S_MOV(inst);
    case Opcode::S_MOV_B64:
        return S_MOV_B64(inst);
    case Opcode::S_NOT_B32:
        return S_NOT_B32(inst);
    case Opcode::S_NOT_B64:
        return S_NOT_B64(inst);
    case Opcode::S_WQM_B64:
        return S_WQM_B64(inst);
    case Opcode::S_BREV_B32:
        return S_BREV_B32(inst);
    case Opcode::S_BCNT1_I32_B32:
        return S_BCNT1_I32_B32(inst);
    case Opcode::S_BCNT1_I32_B64:
        return S_BCNT1_I32_B64(inst);
    case Opcode::S_FF1_I32_B32:
        return S_FF1_I32_B32(inst);
    case Opcode::S_FF1_I32_B64:
        return S_FF1_I32_B64(inst);
    case Opcode::S_FLBIT_I32_B32:
        return S_FLBIT_I32_B32(inst);
    case Opcode::S_FLBIT_I32_B64:
        return S_FLBIT_I32_B64(inst);
    case Opcode::S_BITSET0_B32:
        return S_BITSET_B32(inst, 0);
    case Opcode::S_BITSET1_B32:
        return S_BITSET_B32(inst, 1);
    case Opcode::S_BITSET0_B64:
        return S_BITSET_B64(inst, 0);
    case Opcode::S_BITSET1_B64:
        return S_BITSET_B64(inst, 1);
    case Opcode::S_AND_SAVEEXEC_B64:
        return S_SAVEEXEC_B64(NegateMode::None, false, inst);
    case Opcode::S_ORN2_SAVEEXEC_B64:
        return S_SAVEEXEC_B64(NegateMode::Src1, true, inst);
    case Opcode::S_ABS_I32:
        return S_ABS_I32(inst);
    default:
        LogMissingOpcode(inst);
    }
}

void Translator::EmitSOPC(const GcnInst& inst) {
    switch (inst.opcode) {
    // Equality does not depend on the sign, so the I32 and U32 forms share a case. The ordered
    // compares below need the flag.
    case Opcode::S_CMP_EQ_I32:
    case Opcode::S_CMP_EQ_U32:
        return S_CMP(ConditionOp::EQ, false, inst);
    case Opcode::S_CMP_LG_I32:
    case Opcode::S_CMP_LG_U32:
        return S_CMP(ConditionOp::LG, false, inst);
    case Opcode::S_CMP_GT_I32:
        return S_CMP(ConditionOp::GT, true, inst);
    case Opcode::S_CMP_GE_I32:
        return S_CMP(ConditionOp::GE, true, inst);
    case Opcode::S_CMP_LT_I32:
        return S_CMP(ConditionOp::LT, true, inst);
    case Opcode::S_CMP_LE_I32:
        return S_CMP(ConditionOp::LE, true, inst);
    case Opcode::S_CMP_GT_U32:
        return S_CMP(ConditionOp::GT, false, inst);
    case Opcode::S_CMP_GE_U32:
        return S_CMP(ConditionOp::GE, false, inst);
    case Opcode::S_CMP_LT_U32:
        return S_CMP(ConditionOp::LT, false, inst);
    case Opcode::S_CMP_LE_U32:
        return S_CMP(ConditionOp::LE, false, inst);
    case Opcode::S_BITCMP0_B32:
        return S_BITCMP(false, 32, inst);
    case Opcode::S_BITCMP1_B32:
        return S_BITCMP(true, 32, inst);
    case Opcode::S_BITCMP0_B64:
        return S_BITCMP(false, 64, inst);
    case Opcode::S_BITCMP1_B64:
        return S_BITCMP(true, 64, inst);
    default:
        LogMissingOpcode(inst);
    }
}

// In this encoding dst[0] is also an input: the compares, the add, the multiply and the
// conditional move combine its old value with the 16-bit immediate.
void Translator::EmitSOPK(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::S_MOVK_I32:
        return S_MOVK(inst, false);
    case Opcode::S_CMOVK_I32:
        return S_MOVK(inst, true);
    // The equality forms cannot share a case as they do in EmitSOPC, because the flag also decides
    // how S_CMPK extends the immediate.
    case Opcode::S_CMPK_EQ_I32:
        return S_CMPK(ConditionOp::EQ, true, inst);
    case Opcode::S_CMPK_LG_I32:
        return S_CMPK(ConditionOp::LG, true, inst);
    case Opcode::S_CMPK_EQ_U32:
        return S_CMPK(ConditionOp::EQ, false, inst);
    case Opcode::S_CMPK_LG_U32:
        return S_CMPK(ConditionOp::LG, false, inst);
    case Opcode::S_CMPK_GT_I32:
        return S_CMPK(ConditionOp::GT, true, inst);
    case Opcode::S_CMPK_GE_I32:
        return S_CMPK(ConditionOp::GE, true, inst);
    case Opcode::S_CMPK_LT_I32:
        return S_CMPK(ConditionOp::LT, true, inst);
    case Opcode::S_CMPK_LE_I32:
        return S_CMPK(ConditionOp::LE, true, inst);
    case Opcode::S_CMPK_GT_U32:
        return S_CMPK(ConditionOp::GT, false, inst);
    case Opcode::S_CMPK_GE_U32:
        return S_CMPK(ConditionOp::GE, false, inst);
    case Opcode::S_CMPK_LT_U32:
        return S_CMPK(ConditionOp::LT, false, inst);
    case Opcode::S_CMPK_LE_U32:
        return S_CMPK(ConditionOp::LE, false, inst);
    case Opcode::S_ADDK_I32:
        return S_ADDK_I32(inst);
    case Opcode::S_MULK_I32:
        return S_MULK_I32(inst);
    default:
        LogMissingOpcode(inst);
    }
}

// Stores a 32-bit result and sets SCC when it is not 0, the rule shared by the 32-bit logic,
// shift, bit-field and bit-count handlers. SCC is computed from the value itself, without reading
// the destination back.
void Translator::SetDstNonZeroScc(const GcnInst& inst, const IR::U32& result) {
    SetDst(inst.dst[0], result);
    ir().SetScc(ir().INotEqual(result, ir().Imm32(0u)));
}

void Translator::S_ADD_U32(const GcnInst& inst) {
    const IR::U32 src0 = GetSrc(inst.src[0]);
    const IR::U32 src1 = GetSrc(inst.src[1]);
    const IR::U32 result{ir().IAdd(src0, src1)};
    SetDst(inst.dst[0], result);
    // SCC is the carry: an unsigned sum that wrapped is smaller than its inputs. 0xFFFFFFFF + 2
    // gives 1, and 1 < 0xFFFFFFFF sets it, while 3 + 2 = 5 does not.
    ir().SetScc(ir().ILessThan(result, src0, false));
}

void Translator::S_SUB_U32(const GcnInst& inst) {
    const IR::U32 src0 = GetSrc(inst.src[0]);
    const IR::U32 src1 = GetSrc(inst.src[1]);
    SetDst(inst.dst[0], IR::U32{ir().ISub(src0, src1)});
    // SCC is the borrow: 1 - 2 stores 0xFFFFFFFF and sets it, while equal inputs store 0 and clear
    // it.
    ir().SetScc(ir().IGreaterThan(src1, src0, false));
}

void Translator::S_ADD_I32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const IR::U32 src0 = GetSrc(inst.src[0]);
    const IR::U32 src1 = GetSrc(inst.src[1]);
    const IR::U32 result{e.IAdd(src0, src1)};
    SetDst(inst.dst[0], result);
    // SCC is signed overflow here, not carry: both inputs have one sign and the sum has the other.
    // 0x7FFFFFFF + 1 = 0x80000000 sets it; -1 + 1 = 0 has inputs of mixed sign and clears it.
    const IR::U32 sign0 = SignBit(e, src0);
    e.SetScc(e.LogicalAnd(e.IEqual(sign0, SignBit(e, src1)), e.INotEqual(sign0, SignBit(e, result))));
}

void Translator::S_SUB_I32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const IR::U32 src0 = GetSrc(inst.src[0]);
    const IR::U32 src1 = GetSrc(inst.src[1]);
    const IR::U32 result{e.ISub(src0, src1)};
    SetDst(inst.dst[0], result);
    // A difference can overflow only when the inputs differ in sign, and it did when the result
    // lost the sign of src0. 0x80000000 - 1 = 0x7FFFFFFF sets SCC; 5 - 7 = -2 does not.
    const IR::U32 sign0 = SignBit(e, src0);
    e.SetScc(e.LogicalAnd(e.INotEqual(sign0, SignBit(e, src1)), e.INotEqual(sign0, SignBit(e, result))));
}

void Translator::S_ADDC_U32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const IR::U32 src0 = GetSrc(inst.src[0]);
    const IR::U32 src1 = GetSrc(inst.src[1]);
    // The carry comes from the SCC of an earlier instruction, such as S_ADD_U32 on the low dwords
    // of a 64-bit sum. It has to be read before SetScc below replaces it.
    const IR::U32 carry{e.Select(e.GetScc(), e.Imm32(1u), e.Imm32(0u))};
    const IR::U32 partial{e.IAdd(src0, src1)};
    const IR::U32 result{e.IAdd(partial, carry)};
    SetDst(inst.dst[0], result);
    // Either of the two additions can wrap, so both are checked. Comparing only the final result
    // with src0 would miss src1 = 0xFFFFFFFF with a carry of 1: the result then equals src0
    // although the sum wrapped. With src0 = 5 the partial sum is 4, and 4 < 5 reports the carry.
    e.SetScc(e.LogicalOr(e.ILessThan(partial, src0, false), e.ILessThan(result, partial, false)));
}

void Translator::S_SUBB_U32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const IR::U32 src0 = GetSrc(inst.src[0]);
    const IR::U32 src1 = GetSrc(inst.src[1]);
    const IR::U32 borrow{e.Select(e.GetScc(), e.Imm32(1u), e.Imm32(0u))};
    const IR::U32 partial{e.ISub(src0, src1)};
    const IR::U32 result{e.ISub(partial, borrow)};
    SetDst(inst.dst[0], result);
    // The first step borrows when src1 exceeds src0, the second when the partial difference is 0
    // and a borrow came in. 5 - 5 with a borrow gives 0xFFFFFFFF and sets SCC through the second
    // test.
    e.SetScc(e.LogicalOr(e.IGreaterThan(src1, src0, false), e.IGreaterThan(borrow, partial, false)));
}

void Translator::S_MIN_U32(bool is_signed, const GcnInst& inst) {
    const IR::U32 src0 = GetSrc(inst.src[0]);
    const IR::U32 src1 = GetSrc(inst.src[1]);
    const IR::U32 result = ir().IMin(src0, src1, is_signed);
    SetDst(inst.dst[0], result);
    // SCC tells whether src0 is the value that was stored; equal inputs set it as well. S_MAX_U32
    // follows the same rule.
    ir().SetScc(ir().IEqual(result, src0));
}

void Translator::S_MAX_U32(bool is_signed, const GcnInst& inst) {
    const IR::U32 src0 = GetSrc(inst.src[0]);
    const IR::U32 src1 = GetSrc(inst.src[1]);
    const IR::U32 result = ir().IMax(src0, src1, is_signed);
    SetDst(inst.dst[0], result);
    ir().SetScc(ir().IEqual(result, src0));
}

void Translator::S_CSELECT_B32(const GcnInst& inst) {
    const IR::U32 src0 = GetSrc(inst.src[0]);
    const IR::U32 src1 = GetSrc(inst.src[1]);
    SetDst(inst.dst[0], IR::U32{ir().Select(ir().GetScc(), src0, src1)});
}

void Translator::S_CSELECT_B64(const GcnInst& inst) {
    const IR::U64 src0 = GetSrc64(inst.src[0]);
    const IR::U64 src1 = GetSrc64(inst.src[1]);
    SetDst64(inst.dst[0], IR::U64{ir().Select(ir().GetScc(), src0, src1)});
}

void Translator::S_AND_B32(NegateMode negate, const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const IR::U32 src0 = GetSrc(inst.src[0]);
    IR::U32 src1 = GetSrc(inst.src[1]);
    // ANDN2 inverts src1 before the AND, and NAND inverts the outcome. SCC follows the final
    // value: NAND of two 0xFFFFFFFF inputs stores 0 and clears it.
    if (negate == NegateMode::Src1)
        src1 = IR::U32{e.BitwiseNot(src1)};
    IR::U32 result{e.BitwiseAnd(src0, src1)};
    if (negate == NegateMode::Result)
        result = IR::U32{e.BitwiseNot(result)};
    SetDstNonZeroScc(inst, result);
}

void Translator::S_OR_B32(const GcnInst& inst) {
    const IR::U32 src0 = GetSrc(inst.src[0]);
    const IR::U32 src1 = GetSrc(inst.src[1]);
    SetDstNonZeroScc(inst, IR::U32{ir().BitwiseOr(src0, src1)});
}

void Translator::S_XOR_B32(const GcnInst& inst) {
    const IR::U32 src0 = GetSrc(inst.src[0]);
    const IR::U32 src1 = GetSrc(inst.src[1]);
    SetDstNonZeroScc(inst, IR::U32{ir().BitwiseXor(src0, src1)});
}

void Translator::S_AND_B64(NegateMode negate, const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const IR::U64 src0 = GetSrc64(inst.src[0]);
    IR::U64 src1 = GetSrc64(inst.src[1]);
    if (negate == NegateMode::Src1)
        src1 = IR::U64{e.BitwiseNot(src1)};
    IR::U64 result{e.BitwiseAnd(src0, src1)};
    if (negate == NegateMode::Result)
        result = IR::U64{e.BitwiseNot(result)};
    // The result is treated as a lane mask: SCC receives this lane's bit, not a test of the whole
    // value against 0. A result of 0x2 sets SCC in lane 1 and clears it in lane 0.
    e.SetScc(e.InverseBallot(result));
    SetDst64(inst.dst[0], result);
}

void Translator::S_OR_B64(NegateMode negate, bool is_xor, const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const IR::U64 src0 = GetSrc64(inst.src[0]);
    IR::U64 src1 = GetSrc64(inst.src[1]);
    if (negate == NegateMode::Src1)
        src1 = IR::U64{e.BitwiseNot(src1)};
    IR::U64 result{is_xor ? e.BitwiseXor(src0, src1) : e.BitwiseOr(src0, src1)};
    if (negate == NegateMode::Result)
        result = IR::U64{e.BitwiseNot(result)};
    // SCC is this lane's bit as in S_AND_B64, taken after the inversion that NOR and XNOR need.
    e.SetScc(e.InverseBallot(result));
    SetDst64(inst.dst[0], result);
}

void Translator::S_LSHL_B32(const GcnInst& inst) {
    const IR::U32 src0 = GetSrc(inst.src[0]);
    // The mask keeps the count within 0 to 31, the range that a 32-bit shift is defined for; a
    // count of 33 shifts by 1. The two right shifts below do the same.
    const IR::U32 shift{ir().BitwiseAnd(GetSrc(inst.src[1]), ir().Imm32(31u))};
    SetDstNonZeroScc(inst, IR::U32{ir().ShiftLeftLogical(src0, shift)});
}

void Translator::S_LSHR_B32(const GcnInst& inst) {
    const IR::U32 src0 = GetSrc(inst.src[0]);
    const IR::U32 shift{ir().BitwiseAnd(GetSrc(inst.src[1]), ir().Imm32(31u))};
    SetDstNonZeroScc(inst, IR::U32{ir().ShiftRightLogical(src0, shift)});
}

void Translator::S_ASHR_I32(const GcnInst& inst) {
    const IR::U32 src0 = GetSrc(inst.src[0]);
    const IR::U32 shift{ir().BitwiseAnd(GetSrc(inst.src[1]), ir().Imm32(31u))};
    // Copies of the sign bit move in from the top: 0x80000000 shifted by 4 gives 0xF8000000, where
    // S_LSHR_B32 gives 0x08000000.
    SetDstNonZeroScc(inst, IR::U32{ir().ShiftRightArithmetic(src0, shift)});
}

void Translator::S_LSHL_B64(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const IR::U64 src0 = GetSrc64(inst.src[0]);
    // Only the low six bits of the count matter, so its low dword is enough.
    const IR::U32 shift{e.BitwiseAnd(GetSrc(inst.src[1]), e.Imm32(63u))};
    const IR::U64 result{e.ShiftLeftLogical(src0, shift)};
    SetDst64(inst.dst[0], result);
    // The shifted value is treated as a number, so SCC tests all 64 bits against 0, unlike the
    // per-lane bit that S_AND_B64 sets.
    e.SetScc(e.INotEqual(result, e.Imm64(uint64_t{0})));
}

void Translator::S_ASHR_I64(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const IR::U64 src0 = GetSrc64(inst.src[0]);
    // Only the low six bits of the count matter, so its low dword is enough.
    const IR::U32 shift{e.BitwiseAnd(GetSrc(inst.src[1]), e.Imm32(63u))};
    // The sign is bit 63 of the joined pair, so the shift must run on the whole value and not on
    // each dword: 0x8000000000000000 shifted by 63 gives all ones.
    const IR::U64 result{e.ShiftRightArithmetic(src0, shift)};
    SetDst64(inst.dst[0], result);
    e.SetScc(e.INotEqual(result, e.Imm64(uint64_t{0})));
}

void Translator::S_BFM_B32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const IR::U32 width{e.BitwiseAnd(GetSrc(inst.src[0]), e.Imm32(31u))};
    const IR::U32 offset{e.BitwiseAnd(GetSrc(inst.src[1]), e.Imm32(31u))};
    // Subtracting 1 from a single set bit leaves width ones below it: width 4 and offset 8 give
    // (16 - 1) << 8 = 0xF00. Width 0 gives an empty mask, and so does 32, which the five-bit mask
    // above turns into 0.
    const IR::U32 mask{e.ISub(e.ShiftLeftLogical(e.Imm32(1u), width), e.Imm32(1u))};
    SetDst(inst.dst[0], IR::U32{e.ShiftLeftLogical(mask, offset)});
}

void Translator::S_MUL_I32(const GcnInst& inst) {
    // Keeps the low 32 bits of the product, which are the same for signed and unsigned inputs. SCC
    // is left as it was.
    SetDst(inst.dst[0], IR::U32{ir().IMul(GetSrc(inst.src[0]), GetSrc(inst.src[1]))});
}

void Translator::S_BFE(const GcnInst& inst, bool is_signed) {
    IR::IREmitter& e = ir();
    const IR::U32 src0 = GetSrc(inst.src[0]);
    const IR::U32 src1 = GetSrc(inst.src[1]);
    // src1 packs both parameters: the offset in bits 0 to 4 and the width in bits 16 to 22. With
    // src1 = 0x00080004 and src0 = 0x12345678 the field is the 8 bits from bit 4 up, 0x67. The
    // signed form extends the top bit of the field.
    const IR::U32 offset{e.BitwiseAnd(src1, e.Imm32(31u))};
    const IR::U32 width = e.BitFieldExtract(src1, e.Imm32(16u), e.Imm32(7u), false);
    SetDstNonZeroScc(inst, e.BitFieldExtract(src0, offset, width, is_signed));
}

void Translator::S_ABSDIFF_I32(const GcnInst& inst) {
    // 3 and 5 give a difference of -2 and store 2. Equal inputs store 0 and clear SCC.
    const IR::U32 difference{ir().ISub(GetSrc(inst.src[0]), GetSrc(inst.src[1]))};
    SetDstNonZeroScc(inst, ir().IAbs(difference));
}

void Translator::S_MOV(const GcnInst& inst) {
    SetDst(inst.dst[0], GetSrc(inst.src[0]));
}

void Translator::S_MOV_B64(const GcnInst& inst) {
    // Also covers moves to and from VCC and EXEC, since GetSrc64 and SetDst64 accept both as
    // 64-bit operands.
    SetDst64(inst.dst[0], GetSrc64(inst.src[0]));
}

void Translator::S_NOT_B32(const GcnInst& inst) {
    SetDstNonZeroScc(inst, IR::U32{ir().BitwiseNot(GetSrc(inst.src[0]))});
}

void Translator::S_NOT_B64(const GcnInst& inst) {
    const IR::U64 result{ir().BitwiseNot(GetSrc64(inst.src[0]))};
    // The value is handled as a lane mask, so SCC becomes the inverse of this lane's bit in the
    // source.
    ir().SetScc(ir().InverseBallot(result));
    SetDst64(inst.dst[0], result);
}

// Whole-quad mode is not modelled: the mask passes unchanged, but the destination is written so that it does not
// keep a stale value.
void Translator::S_WQM_B64(const GcnInst& inst) {
    SetDst64(inst.dst[0], GetSrc64(inst.src[0]));
}

void Translator::S_BREV_B32(const GcnInst& inst) {
    // Bit 0 trades places with bit 31 and so on inwards: 1 becomes 0x80000000. SCC is not written.
    SetDst(inst.dst[0], ir().BitReverse(GetSrc(inst.src[0])));
}

void Translator::S_BCNT1_I32_B32(const GcnInst& inst) {
    SetDstNonZeroScc(inst, ir().BitCount(GetSrc(inst.src[0])));
}

void Translator::S_BCNT1_I32_B64(const GcnInst& inst) {
    // The count of a 64-bit source is at most 64, so it goes to a single register. SCC is set when
    // the source has a bit set.
    SetDstNonZeroScc(inst, ir().BitCount(GetSrc64(inst.src[0])));
}

void Translator::S_FF1_I32_B32(const GcnInst& inst) {
    // The index counts from bit 0: 0x8 gives 3.
    SetDst(inst.dst[0], ir().FindILsb(GetSrc(inst.src[0])));
}

void Translator::S_FF1_I32_B64(const GcnInst& inst) {
    // The index runs across both dwords: a source with only bit 32 set gives 32. The result is a
    // single dword.
    SetDst(inst.dst[0], ir().BallotFindLsb(GetSrc64(inst.src[0])));
}

void Translator::S_FLBIT_I32_B32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const IR::U32 src0 = GetSrc(inst.src[0]);
    // The instruction counts from the top while FindUMsb numbers bits from the bottom, hence the
    // subtraction: 0x00010000 has its highest set bit at 16 and gives 15.
    const IR::U32 position{e.ISub(e.Imm32(31u), e.FindUMsb(src0))};
    // Zero has no highest set bit to count to. The select gives -1 for it, whatever the
    // subtraction produced.
    const IR::U1 nonzero = e.INotEqual(src0, e.Imm32(0u));
    SetDst(inst.dst[0], IR::U32{e.Select(nonzero, position, e.Imm32(-1))});
}

void Translator::S_FLBIT_I32_B64(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const IR::U64 src0 = GetSrc64(inst.src[0]);
    // The 64-bit count starts at bit 63: a source of 1 gives 63, and one with bit 63 set gives 0.
    // Zero gives -1 as in the 32-bit form.
    const IR::U32 position{e.ISub(e.Imm32(63u), e.FindUMsb(src0))};
    const IR::U1 nonzero = e.INotEqual(src0, e.Imm64(uint64_t{0}));
    SetDst(inst.dst[0], IR::U32{e.Select(nonzero, position, e.Imm32(-1))});
}

void Translator::S_BITSET_B32(const GcnInst& inst, uint32_t bit_value) {
    IR::IREmitter& e = ir();
    // The destination is also an input, because its other 31 bits must survive. The offset uses
    // five bits, so 37 selects bit 5: with bit_value 1 an old value of 0x1 becomes 0x21.
    const IR::U32 old = GetSrc(inst.dst[0]);
    const IR::U32 offset = e.BitFieldExtract(GetSrc(inst.src[0]), e.Imm32(0u), e.Imm32(5u), false);
    SetDst(inst.dst[0], IR::U32{e.BitFieldInsert(old, e.Imm32(bit_value), offset, e.Imm32(1u))});
}

void Translator::S_BITSET_B64(const GcnInst& inst, uint32_t bit_value) {
    IR::IREmitter& e = ir();
    const IR::U64 old = GetSrc64(inst.dst[0]);
    // Six bits of offset reach all 64 positions. The offset operand is a single dword although the
    // destination is a pair.
    const IR::U32 offset{e.BitwiseAnd(GetSrc(inst.src[0]), e.Imm32(63u))};
    SetDst64(inst.dst[0],
             IR::U64{e.BitFieldInsert(old, e.Imm64(uint64_t{bit_value}), offset, e.Imm32(1u))});
}

// Saves the current lane mask in the destination and then computes a new EXEC from it and src0.
// The Src1 mode inverts the old EXEC here, not src0, so the ORN2 form computes src0 | ~EXEC.
void Translator::S_SAVEEXEC_B64(NegateMode negate, bool is_or, const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const IR::U64 old_exec = e.Ballot(e.GetExec());
    // Has to be read before the destination is written: both may name the same register pair, and
    // a later read would return the saved EXEC.
    const IR::U64 src0 = GetSrc64(inst.src[0]);
    SetDst64(inst.dst[0], old_exec);
    IR::U64 mask = old_exec;
    if (negate == NegateMode::Src1)
        mask = IR::U64{e.BitwiseNot(mask)};
    IR::U64 result{is_or ? e.BitwiseOr(mask, src0) : e.BitwiseAnd(mask, src0)};
    if (negate == NegateMode::Result)
        result = IR::U64{e.BitwiseNot(result)};
    // EXEC and SCC receive the same condition, this lane's bit of the new mask. With an old EXEC
    // of 0xF and src0 = 0x5, the AND form keeps lanes 0 and 2 active while the destination holds
    // 0xF.
    const IR::U1 lane = e.InverseBallot(result);
    e.SetExec(lane);
    e.SetScc(lane);
}

void Translator::S_ABS_I32(const GcnInst& inst) {
    SetDstNonZeroScc(inst, ir().IAbs(GetSrc(inst.src[0])));
}

void Translator::S_CMP(ConditionOp cond, bool is_signed, const GcnInst& inst) {
    const IR::U32 src0 = GetSrc(inst.src[0]);
    const IR::U32 src1 = GetSrc(inst.src[1]);
    // SCC is the only output. The sign matters for the ordered conditions: 0xFFFFFFFF is below 1
    // as a signed value and above it as an unsigned one.
    ir().SetScc(IntegerCompare(ir(), cond, is_signed, src0, src1));
}

void Translator::S_BITCMP(bool compare_value, uint32_t bits, const GcnInst& inst) {
    IR::IREmitter& e = ir();
    IR::U32 bit;
    if (bits == 32) {
        const IR::U32 src0 = GetSrc(inst.src[0]);
        const IR::U32 index{e.BitwiseAnd(GetSrc(inst.src[1]), e.Imm32(31u))};
        // Moves the tested bit down to bit 0 and clears the rest: src0 = 0x10 with index 4 gives
        // 1, so the BITCMP1 form sets SCC and the BITCMP0 form clears it.
        bit = IR::U32{e.BitwiseAnd(e.ShiftRightLogical(src0, index), e.Imm32(1u))};
    } else if (bits == 64) {
        const IR::U64 src0 = GetSrc64(inst.src[0]);
        const IR::U32 index{e.BitwiseAnd(GetSrc(inst.src[1]), e.Imm32(63u))};
        const IR::U64 wide{e.BitwiseAnd(e.ShiftRightLogical(src0, index), e.Imm64(uint64_t{1}))};
        // After the mask only bit 0 can be set, so the low dword holds the whole answer and both
        // widths share the comparison below.
        bit = IR::U32{e.CompositeExtract(e.UnpackUint2x32(wide), 0)};
    } else {
        UNREACHABLE();
    }
    e.SetScc(e.IEqual(bit, e.Imm32(compare_value ? 1u : 0u)));
}

namespace {
// The SOPK immediate, sign-extended (the unsigned compares zero-extend it instead).
IR::U32 SignedK(IR::IREmitter& ir, const GcnInst& inst) {
    // The step through int16_t makes bit 15 the sign: 0xFFFF becomes -1, while 0x7FFF stays 32767.
    return ir.Imm32(static_cast<int32_t>(static_cast<int16_t>(inst.control.sopk.simm)));
}
}  // namespace

void Translator::S_MOVK(const GcnInst& inst, bool is_conditional) {
    IR::IREmitter& e = ir();
    const IR::U32 k = SignedK(e, inst);
    if (!is_conditional) {
        SetDst(inst.dst[0], k);
        return;
    }
    // The conditional form emits no branch. The destination is written in either case, with its
    // own old value when SCC is clear.
    SetDst(inst.dst[0], IR::U32{e.Select(e.GetScc(), k, GetSrc(inst.dst[0]))});
}

void Translator::S_CMPK(ConditionOp cond, bool is_signed, const GcnInst& inst) {
    // An _U32 form compares with the immediate zero-extended: 0xFFFF is 65535, not 0xFFFFFFFF.
    const IR::U32 k = is_signed ? SignedK(ir(), inst) : ir().Imm32(static_cast<uint32_t>(inst.control.sopk.simm));
    // The left side of the comparison is dst[0], which is read here and not written.
    ir().SetScc(IntegerCompare(ir(), cond, is_signed, GetSrc(inst.dst[0]), k));
}

void Translator::S_ADDK_I32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const IR::U32 k = SignedK(e, inst);
    // Read before the write below, because both the sum and the overflow test need the old value.
    const IR::U32 old = GetSrc(inst.dst[0]);
    const IR::U32 result{e.IAdd(old, k)};
    SetDst(inst.dst[0], result);
    // The overflow rule of S_ADD_I32 with the extended immediate as the second input: an old value
    // of 0x80000000 plus -1 gives 0x7FFFFFFF and sets SCC.
    const IR::U32 sign_old = SignBit(e, old);
    e.SetScc(e.LogicalAnd(e.IEqual(sign_old, SignBit(e, k)), e.INotEqual(sign_old, SignBit(e, result))));
}

void Translator::S_MULK_I32(const GcnInst& inst) {
    const IR::U32 k = SignedK(ir(), inst);
    // Keeps the low 32 bits of the product and, unlike S_ADDK_I32, leaves SCC as it was.
    SetDst(inst.dst[0], IR::U32{ir().IMul(GetSrc(inst.dst[0]), k)});
}

}  // namespace Shader::Gcn
