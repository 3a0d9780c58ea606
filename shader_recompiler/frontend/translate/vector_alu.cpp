// Vector ALU: the VOP1, VOP2, VOPC and VOP3 instructions (compares, one-, two- and three-operand operations).
#include <array>
#include <bit>
#include <utility>

#include "common/assert.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translate/value_helpers.h"

namespace Shader::Gcn {
namespace {

using AmdGpu::NumberFormat;
using IR::F32;
using IR::F64;
using IR::U1;
using IR::U32;
using IR::U64;

// i / 16 for the signed four-bit i.
constexpr std::array<float, 16> IntToFloat{
    0.0f,  0.0625f,  0.125f,  0.1875f, 0.25f,  0.3125f,  0.375f,  0.4375f,
    -0.5f, -0.4375f, -0.375f, -0.3125f, -0.25f, -0.1875f, -0.125f, -0.0625f,
};

}  // namespace

// Each handler named here follows the same path: fetch from inst.src, emit IR through ir(), store
// to inst.dst. Several opcodes may share a handler, with an argument telling them apart where
// needed, and a case returns as soon as its handler is done, so one instruction reaches one
// handler at most.
void Translator::EmitVectorAlu(const GcnInst& inst) {
    if (EmitLaneOperation(inst))
        return;
    if (EmitPackedOperation(inst))
        return;
    // The compares: one row per opcode, the condition, whether it writes EXEC and its signedness. The negated float
    // forms are the opposite comparison made true for unordered operands, as the hardware defines them.
    switch (inst.opcode) {
// Each row expands to a case that returns, so rows cannot fall into one another and the second
// switch below sees no compare opcode listed here.
#define CMP_F32(name, cond, exec) \
    case Opcode::name:            \
        return V_CMP_F32(ConditionOp::cond, exec, inst);
// V_CMP_NGE_F32, for instance, becomes LT with ordered false: 1 against 2 is true, 2 against 1 is
// false, and a NaN on either side is true. V_CMP_GE_F32 gives the opposite in all three cases.
#define CMP_F32_UNORDERED(name, cond, exec) \
    case Opcode::name:                      \
        return V_CMP_F32(ConditionOp::cond, exec, inst, false);
#define CMP_F64(name, cond) \
    case Opcode::name:      \
        return V_CMP_F64(ConditionOp::cond, false, inst);
#define CMP_F64_UNORDERED(name, cond) \
    case Opcode::name:                \
        return V_CMP_F64(ConditionOp::cond, false, inst, false);
// The handler column picks the operand width and is_signed the interpretation, so an I32 row names
// V_CMP_U32 and passes true. A row whose columns disagree with its opcode would still compile.
#define CMP_I(handler, name, cond, is_signed, exec) \
    case Opcode::name:                              \
        return handler(ConditionOp::cond, is_signed, exec, inst);
        CMP_F32(V_CMP_F_F32, F, false)
        CMP_F32(V_CMP_LT_F32, LT, false)
        CMP_F32(V_CMP_EQ_F32, EQ, false)
        CMP_F32(V_CMP_LE_F32, LE, false)
        CMP_F32(V_CMP_GT_F32, GT, false)
        CMP_F32(V_CMP_LG_F32, LG, false)
        CMP_F32(V_CMP_GE_F32, GE, false)
        CMP_F32(V_CMP_U_F32, U, false)
        CMP_F32_UNORDERED(V_CMP_NGE_F32, LT, false)
        CMP_F32_UNORDERED(V_CMP_NGT_F32, LE, false)
        CMP_F32_UNORDERED(V_CMP_NLE_F32, GT, false)
        CMP_F32_UNORDERED(V_CMP_NEQ_F32, LG, false)
        CMP_F32_UNORDERED(V_CMP_NLT_F32, GE, false)
        CMP_F32(V_CMPX_F_F32, F, true)
        CMP_F32(V_CMPX_LT_F32, LT, true)
        CMP_F32(V_CMPX_EQ_F32, EQ, true)
        CMP_F32(V_CMPX_LE_F32, LE, true)
        CMP_F32(V_CMPX_GT_F32, GT, true)
        CMP_F32(V_CMPX_LG_F32, LG, true)
        CMP_F32(V_CMPX_GE_F32, GE, true)
        CMP_F32_UNORDERED(V_CMPX_NGE_F32, LT, true)
        CMP_F32_UNORDERED(V_CMPX_NLG_F32, EQ, true)
        CMP_F32_UNORDERED(V_CMPX_NGT_F32, LE, true)
        CMP_F32_UNORDERED(V_CMPX_NLE_F32, GT, true)
        CMP_F32_UNORDERED(V_CMPX_NEQ_F32, LG, true)
        CMP_F32_UNORDERED(V_CMPX_NLT_F32, GE, true)
        CMP_F32(V_CMPX_TRU_F32, TRU, true)
        CMP_F64(V_CMP_F_F64, F)
        CMP_F64(V_CMP_LT_F64, LT)
        CMP_F64(V_CMP_EQ_F64, EQ)
        CMP_F64(V_CMP_LE_F64, LE)
        CMP_F64(V_CMP_GT_F64, GT)
        CMP_F64(V_CMP_LG_F64, LG)
        CMP_F64(V_CMP_GE_F64, GE)
        CMP_F64(V_CMP_U_F64, U)
        CMP_F64_UNORDERED(V_CMP_NGE_F64, LT)
        CMP_F64_UNORDERED(V_CMP_NGT_F64, LE)
        CMP_F64_UNORDERED(V_CMP_NLE_F64, GT)
        CMP_F64_UNORDERED(V_CMP_NEQ_F64, LG)
        CMP_F64_UNORDERED(V_CMP_NLT_F64, GE)
        CMP_I(V_CMP_U32, V_CMP_LT_I32, LT, true, false)
        CMP_I(V_CMP_U32, V_CMP_EQ_I32, EQ, true, false)
        CMP_I(V_CMP_U32, V_CMP_LE_I32, LE, true, false)
        CMP_I(V_CMP_U32, V_CMP_GT_I32, GT, true, false)
        CMP_I(V_CMP_U32, V_CMP_NE_I32, LG, true, false)
        CMP_I(V_CMP_U32, V_CMP_GE_I32, GE, true, false)
        CMP_I(V_CMP_U32, V_CMPX_LT_I32, LT, true, true)
        CMP_I(V_CMP_U32, V_CMPX_EQ_I32, EQ, true, true)
        CMP_I(V_CMP_U32, V_CMPX_LE_I32, LE, true, true)
        CMP_I(V_CMP_U32, V_CMPX_GT_I32, GT, true, true)
        CMP_I(V_CMP_U32, V_CMPX_LG_I32, LG, true, true)
        CMP_I(V_CMP_U32, V_CMPX_GE_I32, GE, true, true)
        CMP_I(V_CMP_U64, V_CMP_F_I64, F, true, false)
        CMP_I(V_CMP_U64, V_CMP_LT_I64, LT, true, false)
        CMP_I(V_CMP_U64, V_CMP_EQ_I64, EQ, true, false)
        CMP_I(V_CMP_U64, V_CMP_LE_I64, LE, true, false)
        CMP_I(V_CMP_U64, V_CMP_GT_I64, GT, true, false)
        CMP_I(V_CMP_U64, V_CMP_LG_I64, LG, true, false)
        CMP_I(V_CMP_U64, V_CMP_GE_I64, GE, true, false)
        CMP_I(V_CMP_U64, V_CMP_TRU_I64, TRU, true, false)
        CMP_I(V_CMP_U64, V_CMPX_EQ_I64, EQ, true, true)
        CMP_I(V_CMP_U32, V_CMP_F_U32, F, false, false)
        CMP_I(V_CMP_U32, V_CMP_LT_U32, LT, false, false)
        CMP_I(V_CMP_U32, V_CMP_EQ_U32, EQ, false, false)
        CMP_I(V_CMP_U32, V_CMP_LE_U32, LE, false, false)
        CMP_I(V_CMP_U32, V_CMP_GT_U32, GT, false, false)
        CMP_I(V_CMP_U32, V_CMP_NE_U32, LG, false, false)
        CMP_I(V_CMP_U32, V_CMP_GE_U32, GE, false, false)
        CMP_I(V_CMP_U32, V_CMP_TRU_U32, TRU, false, false)
        CMP_I(V_CMP_U32, V_CMPX_F_U32, F, false, true)
        CMP_I(V_CMP_U32, V_CMPX_LT_U32, LT, false, true)
        CMP_I(V_CMP_U32, V_CMPX_EQ_U32, EQ, false, true)
        CMP_I(V_CMP_U32, V_CMPX_LE_U32, LE, false, true)
        CMP_I(V_CMP_U32, V_CMPX_GT_U32, GT, false, true)
        CMP_I(V_CMP_U32, V_CMPX_NE_U32, LG, false, true)
        CMP_I(V_CMP_U32, V_CMPX_GE_U32, GE, false, true)
        CMP_I(V_CMP_U32, V_CMPX_TRU_U32, TRU, false, true)
        CMP_I(V_CMP_U64, V_CMP_LT_U64, LT, false, false)
        CMP_I(V_CMP_U64, V_CMP_EQ_U64, EQ, false, false)
        CMP_I(V_CMP_U64, V_CMP_GT_U64, GT, false, false)
        CMP_I(V_CMP_U64, V_CMP_LG_U64, LG, false, false)
        CMP_I(V_CMP_U64, V_CMPX_EQ_U64, EQ, false, true)
        CMP_I(V_CMP_U64, V_CMPX_LG_U64, LG, false, true)
#undef CMP_F32
#undef CMP_F32_UNORDERED
#undef CMP_F64
#undef CMP_F64_UNORDERED
#undef CMP_I
    case Opcode::V_CMP_CLASS_F32:
        return V_CMP_CLASS_F32(inst);
    default:
        break;
    }

    // Apart from V_NOP, the cases written out need a fixed extra argument, a handler of another
    // name, or one handler for several opcodes. The rest are SAME_NAME rows.
    switch (inst.opcode) {
    case Opcode::V_NOP:
        return;
    case Opcode::V_MAC_LEGACY_F32:
    case Opcode::V_MAC_F32:
        return V_MAC_F32(inst);
    case Opcode::V_MUL_I32_I24:
        return V_MUL_I32_I24(inst, true);
    case Opcode::V_MUL_U32_U24:
        return V_MUL_I32_I24(inst, false);
    case Opcode::V_MIN_LEGACY_F32:
        return V_MIN_F32(inst, true);
    case Opcode::V_MIN_F32:
        return V_MIN_F32(inst, false);
    case Opcode::V_MAX_LEGACY_F32:
        return V_MAX_F32(inst, true);
    case Opcode::V_MAX_F32:
        return V_MAX_F32(inst, false);
    case Opcode::V_MAX_I32:
        return V_MAX_U32(true, inst);
    case Opcode::V_MAX_U32:
        return V_MAX_U32(false, inst);
    case Opcode::V_OR_B32:
        return V_OR_B32(false, inst);
    case Opcode::V_XOR_B32:
        return V_OR_B32(true, inst);
    // The addend of V_MADAK_F32 sits in src[2], the same layout as V_FMA_F32, so both share the
    // handler. V_MADMK_F32 has its multiplier in src[2] and gets its own.
    case Opcode::V_MADAK_F32:
    case Opcode::V_FMA_F32:
        return V_FMA_F32(inst);
    case Opcode::V_MBCNT_LO_U32_B32:
        return V_MBCNT_U32_B32(false, inst);
    case Opcode::V_MBCNT_HI_U32_B32:
        return V_MBCNT_U32_B32(true, inst);
    case Opcode::V_MOV_B32:
        return V_MOV(inst);
    case Opcode::V_CVT_F32_UBYTE0:
        return V_CVT_F32_UBYTE(0, inst);
    case Opcode::V_CVT_F32_UBYTE1:
        return V_CVT_F32_UBYTE(1, inst);
    case Opcode::V_CVT_F32_UBYTE2:
        return V_CVT_F32_UBYTE(2, inst);
    case Opcode::V_CVT_F32_UBYTE3:
        return V_CVT_F32_UBYTE(3, inst);
    case Opcode::V_LOG_CLAMP_F32:
    case Opcode::V_LOG_F32:
        return V_LOG_F32(inst);
    case Opcode::V_RCP_CLAMP_F32:
    case Opcode::V_RCP_IFLAG_F32:
    case Opcode::V_RCP_F32:
        return V_RCP_F32(inst);
    case Opcode::V_RSQ_CLAMP_F32:
    case Opcode::V_RSQ_LEGACY_F32:
    case Opcode::V_RSQ_F32:
        return V_RSQ_F32(inst);
    case Opcode::V_MAD_LEGACY_F32:
    case Opcode::V_MAD_F32:
        return V_MAD_F32(inst);
    case Opcode::V_MAD_I32_I24:
        return V_MAD_I32_I24(inst, true);
    case Opcode::V_MAD_U32_U24:
        return V_MAD_I32_I24(inst, false);
    case Opcode::V_BFE_U32:
        return V_BFE_U32(false, inst);
    case Opcode::V_BFE_I32:
        return V_BFE_U32(true, inst);
    case Opcode::V_MIN3_I32:
        return V_MIN3_U32(true, inst);
    case Opcode::V_MIN3_U32:
        return V_MIN3_U32(false, inst);
    case Opcode::V_MAX3_I32:
        return V_MAX3_U32(true, inst);
    case Opcode::V_MAX3_U32:
        return V_MAX3_U32(false, inst);
    case Opcode::V_MED3_I32:
        return V_MED3_U32(true, inst);
    case Opcode::V_MED3_U32:
        return V_MED3_U32(false, inst);
    // The low 32 bits of a product are the same for signed and unsigned factors, so one handler
    // serves both opcodes. The high half differs, which is why the MUL_HI cases pass a flag.
    case Opcode::V_MUL_LO_I32:
    case Opcode::V_MUL_LO_U32:
        return V_MUL_LO_U32(inst);
    case Opcode::V_MUL_HI_U32:
        return V_MUL_HI_U32(false, inst);
    case Opcode::V_MUL_HI_I32:
        return V_MUL_HI_U32(true, inst);
// Uses one identifier both as enumerator and as member function, so it fits handlers that carry
// the opcode's name and take nothing but the instruction. An opcode listed both here and in the
// cases above would be a duplicate case and fail to compile.
#define SAME_NAME(name) \
    case Opcode::name:  \
        return name(inst);
        SAME_NAME(V_CNDMASK_B32)
        SAME_NAME(V_ADD_F32)
        SAME_NAME(V_SUB_F32)
        SAME_NAME(V_SUBREV_F32)
        SAME_NAME(V_MUL_LEGACY_F32)
        SAME_NAME(V_MUL_F32)
        SAME_NAME(V_MIN_I32)
        SAME_NAME(V_MIN_U32)
        SAME_NAME(V_LSHR_B32)
        SAME_NAME(V_LSHRREV_B32)
        SAME_NAME(V_ASHR_I32)
        SAME_NAME(V_ASHRREV_I32)
        SAME_NAME(V_LSHL_B32)
        SAME_NAME(V_LSHLREV_B32)
        SAME_NAME(V_AND_B32)
        SAME_NAME(V_BFM_B32)
        SAME_NAME(V_MADMK_F32)
        SAME_NAME(V_BCNT_U32_B32)
        SAME_NAME(V_ADD_I32)
        SAME_NAME(V_SUB_I32)
        SAME_NAME(V_SUBREV_I32)
        SAME_NAME(V_ADDC_U32)
        SAME_NAME(V_SUBB_U32)
        SAME_NAME(V_SUBBREV_U32)
        SAME_NAME(V_LDEXP_F32)
        SAME_NAME(V_CVT_PKNORM_I16_F32)
        SAME_NAME(V_CVT_PKNORM_U16_F32)
        SAME_NAME(V_CVT_PKRTZ_F16_F32)
        SAME_NAME(V_CVT_PK_U16_U32)
        SAME_NAME(V_CVT_PK_I16_I32)
        SAME_NAME(V_ADD_F16)
        SAME_NAME(V_SUB_F16)
        SAME_NAME(V_MUL_F16)
        SAME_NAME(V_MAX_F16)
        SAME_NAME(V_MIN_F16)
        SAME_NAME(V_CVT_I32_F64)
        SAME_NAME(V_CVT_F64_I32)
        SAME_NAME(V_CVT_F32_I32)
        SAME_NAME(V_CVT_F32_U32)
        SAME_NAME(V_CVT_U32_F32)
        SAME_NAME(V_CVT_I32_F32)
        SAME_NAME(V_CVT_F16_F32)
        SAME_NAME(V_CVT_F32_F16)
        SAME_NAME(V_CVT_RPI_I32_F32)
        SAME_NAME(V_CVT_FLR_I32_F32)
        SAME_NAME(V_CVT_OFF_F32_I4)
        SAME_NAME(V_CVT_F32_F64)
        SAME_NAME(V_CVT_F64_F32)
        SAME_NAME(V_CVT_F64_U32)
        SAME_NAME(V_FLOOR_F64)
        SAME_NAME(V_FRACT_F32)
        SAME_NAME(V_TRUNC_F32)
        SAME_NAME(V_CEIL_F32)
        SAME_NAME(V_RNDNE_F32)
        SAME_NAME(V_FLOOR_F32)
        SAME_NAME(V_EXP_F32)
        SAME_NAME(V_RCP_LEGACY_F32)
        SAME_NAME(V_RCP_F64)
        SAME_NAME(V_SQRT_F32)
        SAME_NAME(V_SIN_F32)
        SAME_NAME(V_COS_F32)
        SAME_NAME(V_NOT_B32)
        SAME_NAME(V_BFREV_B32)
        SAME_NAME(V_FFBH_U32)
        SAME_NAME(V_FFBL_B32)
        SAME_NAME(V_FFBH_I32)
        SAME_NAME(V_FREXP_EXP_I32_F64)
        SAME_NAME(V_FREXP_MANT_F64)
        SAME_NAME(V_FRACT_F64)
        SAME_NAME(V_FREXP_EXP_I32_F32)
        SAME_NAME(V_FREXP_MANT_F32)
        SAME_NAME(V_MOVRELD_B32)
        SAME_NAME(V_MOVRELS_B32)
        SAME_NAME(V_MOVRELSD_B32)
        SAME_NAME(V_CUBEID_F32)
        SAME_NAME(V_CUBESC_F32)
        SAME_NAME(V_CUBETC_F32)
        SAME_NAME(V_CUBEMA_F32)
        SAME_NAME(V_BFI_B32)
        SAME_NAME(V_FMA_F64)
        SAME_NAME(V_ALIGNBIT_B32)
        SAME_NAME(V_ALIGNBYTE_B32)
        SAME_NAME(V_MIN3_F32)
        SAME_NAME(V_MAX3_F32)
        SAME_NAME(V_MED3_F32)
        SAME_NAME(V_SAD_U32)
        SAME_NAME(V_CVT_PK_U8_F32)
        SAME_NAME(V_LSHL_B64)
        SAME_NAME(V_LSHR_B64)
        SAME_NAME(V_ASHR_I64)
        SAME_NAME(V_ADD_F64)
        SAME_NAME(V_MUL_F64)
        SAME_NAME(V_MAX_F64)
        SAME_NAME(V_MAD_U64_U32)
        SAME_NAME(V_LSHRREV_B16)
        SAME_NAME(V_ASHRREV_I16)
        SAME_NAME(V_LSHLREV_B16)
        SAME_NAME(V_LSHL_ADD_U32)
        SAME_NAME(V_ADD_LSHL_U32)
        SAME_NAME(V_MIN3_F16)
        SAME_NAME(V_MAX3_F16)
        SAME_NAME(V_MED3_F16)
        SAME_NAME(V_ADD3_U32)
        SAME_NAME(V_LSHL_OR_B32)
        SAME_NAME(V_AND_OR_B32)
        SAME_NAME(V_OR3_B32)
#undef SAME_NAME
    default:
        // The lane reads and writes and the packed and mixed-precision operations are translated elsewhere, as
        // are the remaining operations; until then they fail the translation here.
        return LogMissingOpcode(inst);
    }
}

// Compares.

void Translator::WriteCompareMask(const GcnInst& inst, const U1& condition, bool set_exec) {
    IR::IREmitter& e = ir();
    // Ballot gathers the lane conditions into a 64-bit mask, one bit per lane, which is the form a
    // scalar register pair holds. A plain compare stores it and leaves EXEC untouched.
    if (!set_exec) {
        SetDst64(inst.dst[1], e.Ballot(condition));
        return;
    }
    // A CMPX form never turns a lane on, and the mask it writes is the new EXEC.
    const U1 enabled = e.LogicalAnd(e.GetExec(), condition);
    // EXEC and dst[1] both come from enabled, so they agree. With EXEC 1,1,0 and condition 1,0,1
    // for three lanes, enabled is 1,0,0.
    e.SetExec(enabled);
    SetDst64(inst.dst[1], e.Ballot(enabled));
}

namespace {

// ordered settles the result for NaN operands: with true a comparison fails, with false it holds.
// F, TRU and U do not use it, and F and TRU ignore the operands too.
U1 FloatCompare(IR::IREmitter& e, ConditionOp cond, const IR::F32F64& lhs, const IR::F32F64& rhs, bool ordered) {
    switch (cond) {
    case ConditionOp::F:
        return e.Imm1(false);
    case ConditionOp::EQ:
        return e.FPEqual(lhs, rhs, ordered);
    case ConditionOp::LG:
        return e.FPNotEqual(lhs, rhs, ordered);
    case ConditionOp::GT:
        return e.FPGreaterThan(lhs, rhs, ordered);
    case ConditionOp::GE:
        return e.FPGreaterThanEqual(lhs, rhs, ordered);
    case ConditionOp::LT:
        return e.FPLessThan(lhs, rhs, ordered);
    case ConditionOp::LE:
        return e.FPLessThanEqual(lhs, rhs, ordered);
    case ConditionOp::TRU:
        return e.Imm1(true);
    case ConditionOp::U:
        // Two NaN tests rather than a relation between the operands: 1.0 against NaN is true, 1.0
        // against 2.0 is false.
        return e.LogicalOr(e.FPIsNan(lhs), e.FPIsNan(rhs));
    }
    UNREACHABLE();
}

// The operation's shift amount, masked to the width as the hardware does.
U32 ShiftAmount(IR::IREmitter& e, const U32& amount) {
    // A count of 33 shifts by 1, and a count of 32 leaves the value as it is instead of clearing
    // it.
    return U32{e.BitwiseAnd(amount, e.Imm32(31u))};
}

}  // namespace

// The signedness reaches the four ordering relations only: 0xFFFFFFFF is less than 1 when signed,
// being -1, and greater when unsigned. Both widths use the same code, as the operand type carries
// the width.
IR::U1 IntegerCompare(IR::IREmitter& e, ConditionOp cond, bool is_signed, const IR::U32U64& lhs,
                      const IR::U32U64& rhs) {
    switch (cond) {
    case ConditionOp::F:
        return e.Imm1(false);
    case ConditionOp::EQ:
        return e.IEqual(lhs, rhs);
    case ConditionOp::LG:
        return e.INotEqual(lhs, rhs);
    case ConditionOp::GT:
        return e.IGreaterThan(lhs, rhs, is_signed);
    case ConditionOp::GE:
        return e.IGreaterThanEqual(lhs, rhs, is_signed);
    case ConditionOp::LT:
        return e.ILessThan(lhs, rhs, is_signed);
    case ConditionOp::LE:
        return e.ILessThanEqual(lhs, rhs, is_signed);
    case ConditionOp::TRU:
        return e.Imm1(true);
    // U is the enumerator that ends here: it asks for a NaN, which an integer cannot be, and the
    // opcode table has no integer row with it.
    default:
        UNREACHABLE();
    }
}

void Translator::V_CMP_F32(ConditionOp cond, bool set_exec, const GcnInst& inst, bool ordered) {
    const F32 src0 = GetSrc<F32>(inst.src[0]);
    const F32 src1 = GetSrc<F32>(inst.src[1]);
    WriteCompareMask(inst, FloatCompare(ir(), cond, src0, src1, ordered), set_exec);
}

void Translator::V_CMP_F64(ConditionOp cond, bool set_exec, const GcnInst& inst, bool ordered) {
    const F64 src0 = GetSrc64<F64>(inst.src[0]);
    const F64 src1 = GetSrc64<F64>(inst.src[1]);
    WriteCompareMask(inst, FloatCompare(ir(), cond, src0, src1, ordered), set_exec);
}

void Translator::V_CMP_U32(ConditionOp cond, bool is_signed, bool set_exec, const GcnInst& inst) {
    const U32 src0 = GetSrc(inst.src[0]);
    const U32 src1 = GetSrc(inst.src[1]);
    WriteCompareMask(inst, IntegerCompare(ir(), cond, is_signed, src0, src1), set_exec);
}

void Translator::V_CMP_U64(ConditionOp cond, bool is_signed, bool set_exec, const GcnInst& inst) {
    const U64 src0 = GetSrc64(inst.src[0]);
    const U64 src1 = GetSrc64(inst.src[1]);
    WriteCompareMask(inst, IntegerCompare(ir(), cond, is_signed, src0, src1), set_exec);
}

void Translator::V_CMP_CLASS_F32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const F32 value = GetSrc<F32>(inst.src[0]);
    const U32 mask = GetSrc(inst.src[1]);
    // A mask held in a register is known only when the shader runs, so the whole test goes to
    // FPCmpClass32. For an immediate the steps below combine just the classes that were asked for.
    if (!mask.IsImmediate()) {
        WriteCompareMask(inst, e.FPCmpClass32(value, mask), false);
        return;
    }
    // The union of exactly the classes in the mask, from the value's bits.
    const uint32_t classes = mask.U32();
    const U32 bits = e.BitCast<U32>(value);
    // The sign is taken from bit 31 instead of a comparison with zero, so -0.0 counts as negative.
    const U1 negative = e.INotEqual(e.ShiftRightLogical(bits, e.Imm32(31u)), e.Imm32(0u));
    // IEEE single layout: exponent in bits 30..23, mantissa in bits 22..0. 1.0 is 0x3F800000,
    // which gives exponent 127 and mantissa 0, a normal number.
    const U32 exponent{e.BitwiseAnd(e.ShiftRightLogical(bits, e.Imm32(23u)), e.Imm32(0xFFu))};
    const U32 mantissa{e.BitwiseAnd(bits, e.Imm32(0x7FFFFFu))};
    const U1 max_exponent = e.IEqual(exponent, e.Imm32(0xFFu));
    const U1 zero_exponent = e.IEqual(exponent, e.Imm32(0u));
    const U1 zero_mantissa = e.IEqual(mantissa, e.Imm32(0u));
    // The top mantissa bit tells the two kinds of NaN apart: 0x7FC00000 is quiet, 0x7F800001
    // signalling. It means this only together with nan, which the table below adds.
    const U1 quiet = e.INotEqual(e.BitwiseAnd(bits, e.Imm32(0x400000u)), e.Imm32(0u));
    const U1 nan = e.LogicalAnd(max_exponent, e.LogicalNot(zero_mantissa));
    const U1 infinity = e.LogicalAnd(max_exponent, zero_mantissa);
    const U1 zero = e.LogicalAnd(zero_exponent, zero_mantissa);
    const U1 denormal = e.LogicalAnd(zero_exponent, e.LogicalNot(zero_mantissa));
    const U1 normal = e.LogicalNot(e.LogicalOr(max_exponent, zero_exponent));
    const U1 positive = e.LogicalNot(negative);
    // The position in this array is the bit number in the mask: signalling NaN, quiet NaN, the
    // negative classes from infinity down to zero, then the positive ones from zero up to
    // infinity. Moving an entry changes which bit selects it.
    const std::array<U1, 10> members{
        e.LogicalAnd(nan, e.LogicalNot(quiet)), e.LogicalAnd(nan, quiet),
        e.LogicalAnd(infinity, negative),      e.LogicalAnd(normal, negative),
        e.LogicalAnd(denormal, negative),      e.LogicalAnd(zero, negative),
        e.LogicalAnd(zero, positive),          e.LogicalAnd(denormal, positive),
        e.LogicalAnd(normal, positive),        e.LogicalAnd(infinity, positive),
    };
    // Starting from false makes an empty mask fail for each lane. Mask 0x60 has bits 5 and 6 set,
    // so the loop joins negative zero and positive zero; bits above 9 are not looked at.
    U1 condition = e.Imm1(false);
    for (uint32_t i = 0; i < members.size(); ++i) {
        if ((classes >> i) & 1)
            condition = e.LogicalOr(condition, members[i]);
    }
    WriteCompareMask(inst, condition, false);
}

// Carries and M0-relative registers.

void Translator::SetCarryOut(const GcnInst& inst, const U1& carry) {
    IR::IREmitter& e = ir();
    const U64 mask = e.Ballot(carry);
    // With a second destination the instruction names the scalar pair for the carry. With a single
    // one the carry goes to VCC, where a following add or subtract with carry can find it through
    // GetCarryIn.
    if (inst.dst_count == 2) {
        SetDst64(inst.dst[1], mask);
        return;
    }
    const IR::Value halves = e.UnpackUint2x32(mask);
    e.SetVccLo(U32{e.CompositeExtract(halves, 0)});
    e.SetVccHi(U32{e.CompositeExtract(halves, 1)});
}

U32 Translator::GetCarryIn(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    U64 mask;
    // The test is on src_count, so an instruction whose carry is implied must be decoded with two
    // sources. In the VCC case the low half comes first, matching the split in SetCarryOut.
    if (inst.src_count == 3)
        mask = GetSrc64(inst.src[2]);
    else
        mask = e.PackUint2x32(e.CompositeConstruct(e.GetVccLo(), e.GetVccHi()));
    // InverseBallot picks the current lane's bit out of the mask, and the select turns that
    // boolean into a number for the arithmetic.
    return U32{e.Select(e.InverseBallot(mask), e.Imm32(1u), e.Imm32(0u))};
}

// The IR names registers by fixed numbers, while the target here depends on M0 at run time. So
// each candidate gets a write that keeps its old value unless M0 matches. With base 4 and 8
// allocated registers, M0 = 2 changes v6, and M0 = 4 or more changes nothing.
void Translator::VMovRelDHelper(uint32_t base, const U32& value, const U32& m0) {
    IR::IREmitter& e = ir();
    const uint32_t count = runtime_info.num_allocated_vgprs;
    for (uint32_t i = 0; base + i < count; ++i) {
        const IR::VectorReg reg = IR::VectorReg{0} + static_cast<int>(base + i);
        const U32 old = e.GetVectorReg(reg);
        e.SetVectorReg(reg, U32{e.Select(e.IEqual(m0, e.Imm32(i)), value, old)});
    }
}

U32 Translator::VMovRelSHelper(uint32_t base, const U32& m0) {
    IR::IREmitter& e = ir();
    const uint32_t count = runtime_info.num_allocated_vgprs;
    // The starting value is what the chain returns when M0 matches no candidate, so v0 is read
    // even when the index is in range.
    U32 result = e.GetVectorReg(IR::VectorReg{0});
    for (uint32_t i = 0; base + i < count; ++i) {
        const IR::VectorReg reg = IR::VectorReg{0} + static_cast<int>(base + i);
        result = U32{e.Select(e.IEqual(m0, e.Imm32(i)), e.GetVectorReg(reg), result)};
    }
    return result;
}

F32 Translator::SelectCubeResult(const F32& x, const F32& y, const F32& z, const F32& x_major, const F32& y_major,
                                 const F32& z_major) {
    IR::IREmitter& e = ir();
    const F32 ax{e.FPAbs(x)};
    const F32 ay{e.FPAbs(y)};
    const F32 az{e.FPAbs(z)};
    // z has to be at least as large as both others, so it wins ties: (1, -3, 3) goes to z. If z
    // has lost, comparing y with x is enough: (2, 2, 1) goes to y, and x gets what is left.
    const U1 is_z = e.LogicalAnd(e.FPGreaterThanEqual(az, ax), e.FPGreaterThanEqual(az, ay));
    const U1 is_y = e.FPGreaterThanEqual(ay, ax);
    return F32{e.Select(is_z, z_major, e.Select(is_y, y_major, x_major))};
}

// Two-operand and one-operand operations.

void Translator::V_CNDMASK_B32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const F32 src0 = GetSrc<F32>(inst.src[0]);
    const F32 src1 = GetSrc<F32>(inst.src[1]);
    U64 mask;
    if (inst.src[2].field == OperandField::Undefined)
        mask = e.PackUint2x32(e.CompositeConstruct(e.GetVccLo(), e.GetVccHi()));
    else
        mask = GetSrc64(inst.src[2]);
    SetDst(inst.dst[0], F32{e.Select(e.InverseBallot(mask), src1, src0)});
}

void Translator::V_ADD_F32(const GcnInst& inst) {
    // Reading src0 into a local first fixes the order in which the two register reads are emitted.
    // C++ leaves the evaluation order of call arguments open, so two GetSrc calls in one argument
    // list could swap places between compilers. The handlers below that keep src0 in a local gain
    // the same.
    const F32 src0 = GetSrc<F32>(inst.src[0]);
    SetDst(inst.dst[0], F32{ir().FPAdd(src0, GetSrc<F32>(inst.src[1]))});
}

void Translator::V_SUB_F32(const GcnInst& inst) {
    const F32 src0 = GetSrc<F32>(inst.src[0]);
    SetDst(inst.dst[0], F32{ir().FPSub(src0, GetSrc<F32>(inst.src[1]))});
}

void Translator::V_SUBREV_F32(const GcnInst& inst) {
    const F32 src0 = GetSrc<F32>(inst.src[0]);
    SetDst(inst.dst[0], F32{ir().FPSub(GetSrc<F32>(inst.src[1]), src0)});
}

void Translator::V_MUL_F32(const GcnInst& inst) {
    const F32 src0 = GetSrc<F32>(inst.src[0]);
    SetDst(inst.dst[0], F32{ir().FPMul(src0, GetSrc<F32>(inst.src[1]))});
}

void Translator::V_MUL_LEGACY_F32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const F32 src0 = GetSrc<F32>(inst.src[0]);
    const F32 src1 = GetSrc<F32>(inst.src[1]);
    const F32 zero = e.Imm32(0.0f);
    // A zero of either sign on either side gives +0.0, even against infinity or NaN, where FPMul
    // would yield NaN. The product is emitted in any case and dropped by the select.
    const U1 has_zero = e.LogicalOr(e.FPEqual(src0, zero), e.FPEqual(src1, zero));
    SetDst(inst.dst[0], F32{e.Select(has_zero, zero, e.FPMul(src0, src1))});
}

void Translator::V_MAC_F32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const F32 src0 = GetSrc<F32>(inst.src[0]);
    const F32 src1 = GetSrc<F32>(inst.src[1]);
    // The destination is the third operand, so it is read here, before SetDst replaces it. With 1
    // in it, sources 2 and 3 leave 7.
    const F32 accumulator = GetSrc<F32>(inst.dst[0]);
    SetDst(inst.dst[0], F32{e.FPAdd(e.FPMul(src0, src1), accumulator)});
}

void Translator::V_MADMK_F32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const F32 src0 = GetSrc<F32>(inst.src[0]);
    const F32 src1 = GetSrc<F32>(inst.src[1]);
    const F32 k = GetSrc<F32>(inst.src[2]);
    SetDst(inst.dst[0], F32{e.FPAdd(e.FPMul(src0, k), src1)});
}

void Translator::V_FMA_F32(const GcnInst& inst) {
    const F32 src0 = GetSrc<F32>(inst.src[0]);
    const F32 src1 = GetSrc<F32>(inst.src[1]);
    const F32 src2 = GetSrc<F32>(inst.src[2]);
    // One fused operation, so the product is not rounded before the addition. V_MAC_F32 and
    // V_MAD_F32 emit a multiply and an add instead, and can differ from it in the last bit.
    SetDst(inst.dst[0], F32{ir().FPFma(src0, src1, src2)});
}

void Translator::V_MUL_I32_I24(const GcnInst& inst, bool is_signed) {
    IR::IREmitter& e = ir();
    // Bits 31..24 of each factor are ignored, and bit 23 is the sign when is_signed is set:
    // 0x00FFFFFF is -1 signed and 16777215 unsigned. The low 32 bits of the product are kept.
    const U32 src0 = e.BitFieldExtract(GetSrc(inst.src[0]), e.Imm32(0u), e.Imm32(24u), is_signed);
    const U32 src1 = e.BitFieldExtract(GetSrc(inst.src[1]), e.Imm32(0u), e.Imm32(24u), is_signed);
    SetDst(inst.dst[0], U32{e.IMul(src0, src1)});
}

void Translator::V_MIN_F32(const GcnInst& inst, bool is_legacy) {
    IR::IREmitter& e = ir();
    const F32 src0 = GetSrc<F32>(inst.src[0]);
    const F32 src1 = GetSrc<F32>(inst.src[1]);
    F32 result{e.FPMin(src0, src1)};
    // The legacy form returns src1 as soon as either operand is NaN: (NaN, 5) gives 5, but (5,
    // NaN) gives NaN. Without it the choice is left to FPMin.
    if (is_legacy)
        result = F32{e.Select(e.LogicalOr(e.FPIsNan(src0), e.FPIsNan(src1)), src1, result)};
    SetDst(inst.dst[0], result);
}

void Translator::V_MAX_F32(const GcnInst& inst, bool is_legacy) {
    IR::IREmitter& e = ir();
    const F32 src0 = GetSrc<F32>(inst.src[0]);
    const F32 src1 = GetSrc<F32>(inst.src[1]);
    F32 result{e.FPMax(src0, src1)};
    if (is_legacy)
        result = F32{e.Select(e.LogicalOr(e.FPIsNan(src0), e.FPIsNan(src1)), src1, result)};
    SetDst(inst.dst[0], result);
}

void Translator::V_MIN_I32(const GcnInst& inst) {
    const U32 src0 = GetSrc(inst.src[0]);
    SetDst(inst.dst[0], ir().SMin(src0, GetSrc(inst.src[1])));
}

void Translator::V_MIN_U32(const GcnInst& inst) {
    const U32 src0 = GetSrc(inst.src[0]);
    SetDst(inst.dst[0], ir().IMin(src0, GetSrc(inst.src[1]), false));
}

void Translator::V_MAX_U32(bool is_signed, const GcnInst& inst) {
    const U32 src0 = GetSrc(inst.src[0]);
    SetDst(inst.dst[0], ir().IMax(src0, GetSrc(inst.src[1]), is_signed));
}

// src0 is the value and src1 the count; the REV forms below swap the two roles, for right and left
// shifts alike.
void Translator::V_LSHR_B32(const GcnInst& inst) {
    const U32 src0 = GetSrc(inst.src[0]);
    SetDst(inst.dst[0], U32{ir().ShiftRightLogical(src0, ShiftAmount(ir(), GetSrc(inst.src[1])))});
}

void Translator::V_LSHRREV_B32(const GcnInst& inst) {
    const U32 src0 = GetSrc(inst.src[0]);
    SetDst(inst.dst[0], U32{ir().ShiftRightLogical(GetSrc(inst.src[1]), ShiftAmount(ir(), src0))});
}

// Copies of bit 31 fill the gap: 0x80000000 by 4 gives 0xF8000000, where V_LSHR_B32 gives
// 0x08000000.
void Translator::V_ASHR_I32(const GcnInst& inst) {
    const U32 src0 = GetSrc(inst.src[0]);
    SetDst(inst.dst[0], U32{ir().ShiftRightArithmetic(src0, ShiftAmount(ir(), GetSrc(inst.src[1])))});
}

void Translator::V_ASHRREV_I32(const GcnInst& inst) {
    const U32 src0 = GetSrc(inst.src[0]);
    SetDst(inst.dst[0], U32{ir().ShiftRightArithmetic(GetSrc(inst.src[1]), ShiftAmount(ir(), src0))});
}

void Translator::V_LSHL_B32(const GcnInst& inst) {
    const U32 src0 = GetSrc(inst.src[0]);
    SetDst(inst.dst[0], U32{ir().ShiftLeftLogical(src0, ShiftAmount(ir(), GetSrc(inst.src[1])))});
}

void Translator::V_LSHLREV_B32(const GcnInst& inst) {
    const U32 src0 = GetSrc(inst.src[0]);
    SetDst(inst.dst[0], U32{ir().ShiftLeftLogical(GetSrc(inst.src[1]), ShiftAmount(ir(), src0))});
}

void Translator::V_AND_B32(const GcnInst& inst) {
    const U32 src0 = GetSrc(inst.src[0]);
    SetDst(inst.dst[0], U32{ir().BitwiseAnd(src0, GetSrc(inst.src[1]))});
}

void Translator::V_OR_B32(bool is_xor, const GcnInst& inst) {
    const U32 src0 = GetSrc(inst.src[0]);
    const U32 src1 = GetSrc(inst.src[1]);
    SetDst(inst.dst[0], U32{is_xor ? ir().BitwiseXor(src0, src1) : ir().BitwiseOr(src0, src1)});
}

void Translator::V_BFM_B32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    // Width and offset are cut to five bits, so a width of 32 counts as 0 and gives an empty mask,
    // and the shifts below stay under 32.
    const U32 width = e.BitFieldExtract(GetSrc(inst.src[0]), e.Imm32(0u), e.Imm32(5u));
    const U32 offset = e.BitFieldExtract(GetSrc(inst.src[1]), e.Imm32(0u), e.Imm32(5u));
    // Width 4 gives (1 << 4) - 1 = 0xF, and offset 8 moves it to 0xF00. Bits pushed past bit 31
    // are lost.
    const U32 mask{e.ISub(e.ShiftLeftLogical(e.Imm32(1u), width), e.Imm32(1u))};
    SetDst(inst.dst[0], U32{e.ShiftLeftLogical(mask, offset)});
}

// src1 is a running total, so two of these in a row can count the bits of a 64-bit mask: 0xF0 with
// a total of 3 gives 7.
void Translator::V_BCNT_U32_B32(const GcnInst& inst) {
    const U32 count = ir().BitCount(GetSrc(inst.src[0]));
    SetDst(inst.dst[0], U32{ir().IAdd(count, GetSrc(inst.src[1]))});
}

void Translator::V_MBCNT_U32_B32(bool is_hi, const GcnInst& inst) {
    const U32 mask = GetSrc(inst.src[0]);
    SetDst(inst.dst[0], ir().MaskedBitCount(mask, GetSrc(inst.src[1]), is_hi));
}

void Translator::V_ADD_I32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const U32 src0 = GetSrc(inst.src[0]);
    const U32 src1 = GetSrc(inst.src[1]);
    const U32 result{e.IAdd(src0, src1)};
    SetDst(inst.dst[0], result);
    // An unsigned sum that is smaller than an addend has wrapped: 0xFFFFFFFF + 2 gives 1, which is
    // below 0xFFFFFFFF. The comparison is unsigned although the opcode says I32. It uses the value
    // of src0 read earlier, so the destination may be the same register.
    SetCarryOut(inst, e.ILessThan(result, src0, false));
}

void Translator::V_SUB_I32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const U32 src0 = GetSrc(inst.src[0]);
    const U32 src1 = GetSrc(inst.src[1]);
    SetDst(inst.dst[0], U32{e.ISub(src0, src1)});
    // A borrow is needed when the subtrahend is the larger: 3 - 5 stores 0xFFFFFFFE and sets the
    // bit, 5 - 5 does not.
    SetCarryOut(inst, e.IGreaterThan(src1, src0, false));
}

void Translator::V_SUBREV_I32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const U32 src0 = GetSrc(inst.src[0]);
    const U32 src1 = GetSrc(inst.src[1]);
    SetDst(inst.dst[0], U32{e.ISub(src1, src0)});
    SetCarryOut(inst, e.IGreaterThan(src0, src1, false));
}

void Translator::V_ADDC_U32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const U32 src0 = GetSrc(inst.src[0]);
    const U32 src1 = GetSrc(inst.src[1]);
    // Read before SetCarryOut, which may write the very mask this comes from.
    const U32 carry_in = GetCarryIn(inst);
    const U32 partial{e.IAdd(src0, src1)};
    const U32 result{e.IAdd(partial, carry_in)};
    SetDst(inst.dst[0], result);
    // Either addition can wrap, though never both. With 0xFFFFFFFF, 0 and a carry of 1 the first
    // sum stays 0xFFFFFFFF and the second wraps to 0, so testing the first alone would lose the
    // carry.
    SetCarryOut(inst, e.LogicalOr(e.ILessThan(partial, src0, false), e.ILessThan(result, partial, false)));
}

void Translator::SubtractWithBorrow(const GcnInst& inst, bool reversed) {
    IR::IREmitter& e = ir();
    U32 minuend = GetSrc(inst.src[0]);
    U32 subtrahend = GetSrc(inst.src[1]);
    if (reversed)
        std::swap(minuend, subtrahend);
    const U32 borrow_in = GetCarryIn(inst);
    const U32 partial{e.ISub(minuend, subtrahend)};
    SetDst(inst.dst[0], U32{e.ISub(partial, borrow_in)});
    // There are two chances to borrow: 5 - 5 - 1 has no borrow in the first step, but 1 is larger
    // than the partial 0, so the bit is set and 0xFFFFFFFF stored.
    SetCarryOut(inst, e.LogicalOr(e.IGreaterThan(subtrahend, minuend, false),
                                  e.IGreaterThan(borrow_in, partial, false)));
}

void Translator::V_SUBB_U32(const GcnInst& inst) {
    SubtractWithBorrow(inst, false);
}

void Translator::V_SUBBREV_U32(const GcnInst& inst) {
    SubtractWithBorrow(inst, true);
}

// src1 is read as an integer power of two: 3.0 with 4 gives 48.0.
void Translator::V_LDEXP_F32(const GcnInst& inst) {
    const F32 src0 = GetSrc<F32>(inst.src[0]);
    SetDst(inst.dst[0], ir().FPLdexp(src0, GetSrc(inst.src[1])));
}

void Translator::PackFloatPair(const GcnInst& inst, NumberFormat format) {
    const F32 src0 = GetSrc<F32>(inst.src[0]);
    const F32 src1 = GetSrc<F32>(inst.src[1]);
    SetDst(inst.dst[0], ir().Pack2x16(format, ir().CompositeConstruct(src0, src1)));
}

void Translator::V_CVT_PKNORM_U16_F32(const GcnInst& inst) {
    PackFloatPair(inst, NumberFormat::Unorm);
}

void Translator::V_CVT_PKNORM_I16_F32(const GcnInst& inst) {
    PackFloatPair(inst, NumberFormat::Snorm);
}

void Translator::V_CVT_PKRTZ_F16_F32(const GcnInst& inst) {
    PackFloatPair(inst, NumberFormat::Float);
}

void Translator::PackIntegerPair(const GcnInst& inst, NumberFormat format) {
    IR::IREmitter& e = ir();
    // BitCast keeps the integer bits; a numeric conversion would pack the bits of a float instead,
    // 1 turning into the pattern of 1.0.
    const F32 src0 = e.BitCast<F32>(GetSrc(inst.src[0]));
    const F32 src1 = e.BitCast<F32>(GetSrc(inst.src[1]));
    SetDst(inst.dst[0], e.Pack2x16(format, e.CompositeConstruct(src0, src1)));
}

void Translator::V_CVT_PK_U16_U32(const GcnInst& inst) {
    PackIntegerPair(inst, NumberFormat::Uint);
}

void Translator::V_CVT_PK_I16_I32(const GcnInst& inst) {
    PackIntegerPair(inst, NumberFormat::Sint);
}

// The work is done on 32-bit floats: GetSrc16 delivers them and SetDst16 takes the result back to
// a 16-bit destination, so the arithmetic between the two is ordinary F32 IR.
void Translator::HalfBinary(const GcnInst& inst, HalfOperation operation) {
    IR::IREmitter& e = ir();
    const F32 src0 = GetSrc16<F32>(inst.src[0]);
    const F32 src1 = GetSrc16<F32>(inst.src[1]);
    F32 result;
    switch (operation) {
    case HalfOperation::Add:
        result = F32{e.FPAdd(src0, src1)};
        break;
    case HalfOperation::Sub:
        result = F32{e.FPSub(src0, src1)};
        break;
    case HalfOperation::Mul:
        result = F32{e.FPMul(src0, src1)};
        break;
    case HalfOperation::Max:
        result = F32{e.FPMax(src0, src1)};
        break;
    case HalfOperation::Min:
        result = F32{e.FPMin(src0, src1)};
        break;
    case HalfOperation::Med:
        UNREACHABLE();
    }
    SetDst16<false>(inst.dst[0], result);
}

void Translator::V_ADD_F16(const GcnInst& inst) {
    HalfBinary(inst, HalfOperation::Add);
}

void Translator::V_SUB_F16(const GcnInst& inst) {
    HalfBinary(inst, HalfOperation::Sub);
}

void Translator::V_MUL_F16(const GcnInst& inst) {
    HalfBinary(inst, HalfOperation::Mul);
}

void Translator::V_MAX_F16(const GcnInst& inst) {
    HalfBinary(inst, HalfOperation::Max);
}

void Translator::V_MIN_F16(const GcnInst& inst) {
    HalfBinary(inst, HalfOperation::Min);
}

void Translator::V_MOV(const GcnInst& inst) {
    SetDst(inst.dst[0], GetSrc<F32>(inst.src[0]));
}

void Translator::V_CVT_I32_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], U32{ir().ConvertFToS(32, GetSrc<F32>(inst.src[0]))});
}

void Translator::V_CVT_U32_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], U32{ir().ConvertFToU(32, GetSrc<F32>(inst.src[0]))});
}

void Translator::V_CVT_I32_F64(const GcnInst& inst) {
    SetDst(inst.dst[0], U32{ir().ConvertFToS(32, GetSrc64<F64>(inst.src[0]))});
}

void Translator::V_CVT_F32_I32(const GcnInst& inst) {
    SetDst(inst.dst[0], F32{ir().ConvertSToF(32, 32, GetSrc(inst.src[0]))});
}

void Translator::V_CVT_F32_U32(const GcnInst& inst) {
    SetDst(inst.dst[0], F32{ir().ConvertUToF(32, 32, GetSrc(inst.src[0]))});
}

void Translator::V_CVT_F64_I32(const GcnInst& inst) {
    SetDst64(inst.dst[0], F64{ir().ConvertSToF(64, 32, GetSrc(inst.src[0]))});
}

void Translator::V_CVT_F64_U32(const GcnInst& inst) {
    SetDst64(inst.dst[0], F64{ir().ConvertUToF(64, 32, GetSrc(inst.src[0]))});
}

void Translator::V_CVT_F32_F64(const GcnInst& inst) {
    SetDst(inst.dst[0], F32{ir().FPConvert(32, GetSrc64<F64>(inst.src[0]))});
}

void Translator::V_CVT_F64_F32(const GcnInst& inst) {
    SetDst64(inst.dst[0], F64{ir().FPConvert(64, GetSrc<F32>(inst.src[0]))});
}

void Translator::V_CVT_F16_F32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const F32 value = GetSrc<F32>(inst.src[0]);
    U32 result;
    // Both branches leave the half-float bits in the low 16 bits and zeros above: 1.0 gives 0x3C00
    // either way.
    if (profile.support_float16) {
        const IR::F16 half{e.FPConvert(16, value)};
        result = U32{e.UConvert(32, e.BitCast<IR::U16>(half))};
    } else {
        const U32 packed = e.Pack2x16(NumberFormat::Float, e.CompositeConstruct(value, e.Imm32(0.0f)));
        result = e.BitFieldExtract(packed, e.Imm32(0u), e.Imm32(16u));
    }
    SetDst(inst.dst[0], result);
}

void Translator::V_CVT_F32_F16(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const U32 bits = GetSrc(inst.src[0]);
    F32 result;
    if (profile.support_float16) {
        // Just the low 16 bits count. Narrowing drops the rest here, and in the other branch
        // taking component 0 of the unpacked pair does the same.
        const IR::U16 low{e.UConvert(16, bits)};
        result = F32{e.FPConvert(32, e.BitCast<IR::F16>(low))};
    } else {
        result = F32{e.CompositeExtract(e.Unpack2x16(NumberFormat::Float, bits), 0)};
    }
    SetDst(inst.dst[0], result);
}

void Translator::V_CVT_FLR_I32_F32(const GcnInst& inst) {
    const F32 value = GetSrc<F32>(inst.src[0]);
    // The floor comes before the conversion so that negative values go down: -1.5 gives -2, where
    // cutting off the fraction would give -1.
    SetDst(inst.dst[0], U32{ir().ConvertFToI(32, true, ir().FPFloor(value))});
}

void Translator::V_CVT_RPI_I32_F32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const F32 value = GetSrc<F32>(inst.src[0]);
    // Adding 0.5 and taking the floor sends halves upwards: 2.5 gives 3 and -2.5 gives -2.
    SetDst(inst.dst[0], U32{e.ConvertFToI(32, true, e.FPFloor(e.FPAdd(value, e.Imm32(0.5f))))});
}

void Translator::V_CVT_OFF_F32_I4(const GcnInst& inst) {
    const U32 value = GetSrc(inst.src[0]);
    // The table is read while translating and the result is a constant, so the source must be an
    // immediate; a register value fails the assertion.
    ASSERT(value.IsImmediate());
    // The mask keeps the index within the sixteen entries: 9 stands for -7 and gives -0.4375.
    SetDst(inst.dst[0], ir().Imm32(IntToFloat[value.U32() & 0xF]));
}

void Translator::V_CVT_F32_UBYTE(uint32_t byte, const GcnInst& inst) {
    IR::IREmitter& e = ir();
    // Byte 2 starts at bit 16, so 0x00FF0000 gives 255.0. The value is not scaled to 0..1.
    const U32 value = e.BitFieldExtract(GetSrc(inst.src[0]), e.Imm32(8 * byte), e.Imm32(8u));
    SetDst(inst.dst[0], F32{e.ConvertUToF(32, 32, value)});
}

void Translator::V_FRACT_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], F32{ir().FPFract(GetSrc<F32>(inst.src[0]))});
}

void Translator::V_TRUNC_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], F32{ir().FPTrunc(GetSrc<F32>(inst.src[0]))});
}

void Translator::V_CEIL_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], F32{ir().FPCeil(GetSrc<F32>(inst.src[0]))});
}

void Translator::V_RNDNE_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], F32{ir().FPRoundEven(GetSrc<F32>(inst.src[0]))});
}

void Translator::V_FLOOR_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], F32{ir().FPFloor(GetSrc<F32>(inst.src[0]))});
}

void Translator::V_FLOOR_F64(const GcnInst& inst) {
    SetDst64(inst.dst[0], F64{ir().FPFloor(GetSrc64<F64>(inst.src[0]))});
}

void Translator::V_FRACT_F64(const GcnInst& inst) {
    SetDst64(inst.dst[0], F64{ir().FPFract(GetSrc64<F64>(inst.src[0]))});
}

void Translator::V_RCP_F64(const GcnInst& inst) {
    SetDst64(inst.dst[0], F64{ir().FPRecip(GetSrc64<F64>(inst.src[0]))});
}

void Translator::V_EXP_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], ir().FPExp2(GetSrc<F32>(inst.src[0])));
}

void Translator::V_LOG_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], ir().FPLog2(GetSrc<F32>(inst.src[0])));
}

void Translator::V_RCP_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], F32{ir().FPRecip(GetSrc<F32>(inst.src[0]))});
}

void Translator::V_RSQ_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], F32{ir().FPRecipSqrt(GetSrc<F32>(inst.src[0]))});
}

void Translator::V_SQRT_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], ir().FPSqrt(GetSrc<F32>(inst.src[0])));
}

void Translator::V_RCP_LEGACY_F32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const F32 reciprocal{e.FPRecip(GetSrc<F32>(inst.src[0]))};
    // The sign is read from the bit pattern of the reciprocal, so that 1 / -0.0, negative
    // infinity, is replaced by -0.0 and 1 / 0.0 by 0.0.
    const U1 negative = e.INotEqual(e.ShiftRightLogical(e.BitCast<U32>(reciprocal), e.Imm32(31u)), e.Imm32(0u));
    const F32 zero{e.Select(negative, e.Imm32(-0.0f), e.Imm32(0.0f))};
    SetDst(inst.dst[0], F32{e.Select(e.FPIsInf(reciprocal), zero, reciprocal)});
}

void Translator::V_SIN_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], ir().FPSin(GetSrc<F32>(inst.src[0])));
}

void Translator::V_COS_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], ir().FPCos(GetSrc<F32>(inst.src[0])));
}

void Translator::V_NOT_B32(const GcnInst& inst) {
    SetDst(inst.dst[0], U32{ir().BitwiseNot(GetSrc(inst.src[0]))});
}

void Translator::V_BFREV_B32(const GcnInst& inst) {
    SetDst(inst.dst[0], ir().BitReverse(GetSrc(inst.src[0])));
}

void Translator::V_FFBL_B32(const GcnInst& inst) {
    // There is no test for 0 here, unlike in the two FFBH handlers: the answer for an input
    // without set bits is the one FindILsb gives.
    SetDst(inst.dst[0], ir().FindILsb(GetSrc(inst.src[0])));
}

void Translator::V_FFBH_U32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const U32 value = GetSrc(inst.src[0]);
    // FindUMsb numbers bits from the low end and the instruction counts from the high end:
    // 0x00010000 has its top bit at 16 and gives 15.
    const U32 leading{e.ISub(e.Imm32(31u), e.FindUMsb(value))};
    // 0 has no set bit, so the subtraction means nothing there and the select returns 0xFFFFFFFF.
    SetDst(inst.dst[0], U32{e.Select(e.INotEqual(value, e.Imm32(0u)), leading, e.Imm32(0xFFFFFFFFu))});
}

void Translator::V_FFBH_I32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const U32 value = GetSrc(inst.src[0]);
    // For signed input the search is for the first bit that differs from the sign: in 0xFFFF0000
    // that is bit 15, which gives 16.
    const U32 leading{e.ISub(e.Imm32(31u), e.FindSMsb(value))};
    // 0 and 0xFFFFFFFF consist of copies of the sign, so no such bit exists and the result is
    // 0xFFFFFFFF.
    const U1 has_other_bit = e.LogicalAnd(e.INotEqual(value, e.Imm32(0u)), e.INotEqual(value, e.Imm32(0xFFFFFFFFu)));
    SetDst(inst.dst[0], U32{e.Select(has_other_bit, leading, e.Imm32(0xFFFFFFFFu))});
}

// Together with V_FREXP_MANT_F32 it splits a value into mantissa * 2^exponent: 8.0 gives exponent
// 4 and mantissa 0.5.
void Translator::V_FREXP_EXP_I32_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], ir().FPFrexpExp(GetSrc<F32>(inst.src[0])));
}

void Translator::V_FREXP_MANT_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], F32{ir().FPFrexpSig(GetSrc<F32>(inst.src[0]))});
}

void Translator::V_FREXP_EXP_I32_F64(const GcnInst& inst) {
    SetDst(inst.dst[0], ir().FPFrexpExp(GetSrc64<F64>(inst.src[0])));
}

void Translator::V_FREXP_MANT_F64(const GcnInst& inst) {
    SetDst64(inst.dst[0], F64{ir().FPFrexpSig(GetSrc64<F64>(inst.src[0]))});
}

void Translator::V_MOVRELD_B32(const GcnInst& inst) {
    // The source is read before the loop of writes, so a source inside the indexed range still
    // delivers its old value.
    const U32 value = GetSrc(inst.src[0]);
    VMovRelDHelper(inst.dst[0].code, value, ir().GetM0());
}

void Translator::V_MOVRELS_B32(const GcnInst& inst) {
    const U32 m0 = ir().GetM0();
    // The operand supplies its register number, not its value, because M0 is yet to be added to
    // it.
    SetDst(inst.dst[0], VMovRelSHelper(inst.src[0].code, m0));
}

void Translator::V_MOVRELSD_B32(const GcnInst& inst) {
    const U32 m0 = ir().GetM0();
    // One M0 moves both ends: source base 2, destination base 10 and M0 = 3 copy v5 to v13, if
    // both are allocated. The inner read is complete before the writes start.
    VMovRelDHelper(inst.dst[0].code, VMovRelSHelper(inst.src[0].code, m0), m0);
}

// Three-operand and 64-bit operations.

void Translator::V_MAD_F32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const F32 src0 = GetSrc<F32>(inst.src[0]);
    const F32 src1 = GetSrc<F32>(inst.src[1]);
    const F32 src2 = GetSrc<F32>(inst.src[2]);
    SetDst(inst.dst[0], F32{e.FPAdd(e.FPMul(src0, src1), src2)});
}

void Translator::V_MAD_I32_I24(const GcnInst& inst, bool is_signed) {
    IR::IREmitter& e = ir();
    const U32 src0 = e.BitFieldExtract(GetSrc(inst.src[0]), e.Imm32(0u), e.Imm32(24u), is_signed);
    const U32 src1 = e.BitFieldExtract(GetSrc(inst.src[1]), e.Imm32(0u), e.Imm32(24u), is_signed);
    // Only the factors are cut to 24 bits; the addend keeps its full 32, and the sum wraps modulo
    // 2^32.
    const U32 src2 = GetSrc(inst.src[2]);
    SetDst(inst.dst[0], U32{e.IAdd(e.IMul(src0, src1), src2)});
}

void Translator::V_FMA_F64(const GcnInst& inst) {
    const F64 src0 = GetSrc64<F64>(inst.src[0]);
    const F64 src1 = GetSrc64<F64>(inst.src[1]);
    const F64 src2 = GetSrc64<F64>(inst.src[2]);
    SetDst64(inst.dst[0], F64{ir().FPFma(src0, src1, src2)});
}

// The carry of the 64-bit sum goes to the scalar pair the instruction names, not to VCC.
void Translator::V_MAD_U64_U32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const U32 src0 = GetSrc(inst.src[0]);
    const U32 src1 = GetSrc(inst.src[1]);
    const U64 src2 = GetSrc64(inst.src[2]);
    // Widening first keeps the whole product; a 32-bit multiply would lose its upper half. The
    // largest product, 0xFFFFFFFF squared, fits in 64 bits, so the addition is the one step that
    // can carry.
    const U64 product{e.IMul(e.UConvert(64, src0), e.UConvert(64, src1))};
    const U64 result{e.IAdd(product, src2)};
    SetDst64(inst.dst[0], result);
    // A wrapped sum is smaller than both addends and an unwrapped one than neither, so the two
    // tests agree.
    const U1 carry = e.LogicalOr(e.ILessThan(result, product, false), e.ILessThan(result, src2, false));
    SetDst64(inst.dst[1], e.Ballot(carry));
}

// For the requested value it prepares one candidate per major axis and lets SelectCubeResult
// choose. The coordinates and the major component are chosen by the same rule, so for the same
// direction they refer to the same face.
F32 Translator::CubeSelect(const GcnInst& inst, CubeValue value) {
    IR::IREmitter& e = ir();
    const F32 x = GetSrc<F32>(inst.src[0]);
    const F32 y = GetSrc<F32>(inst.src[1]);
    const F32 z = GetSrc<F32>(inst.src[2]);
    const F32 zero = e.Imm32(0.0f);
    // Strictly below zero, so -0.0 takes the positive face.
    const auto negative = [&](const F32& v) { return e.FPLessThan(v, zero); };
    const auto select = [&](const U1& c, const F32& a, const F32& b) { return F32{e.Select(c, a, b)}; };
    const auto neg = [&](const F32& v) { return F32{e.FPNeg(v)}; };
    switch (value) {
    case CubeValue::Face:
        if (profile.supports_gcn_shader)
            return e.CubeFaceIndex(e.CompositeConstruct(x, y, z));
        // Faces are numbered +x, -x, +y, -y, +z, -z from 0 to 5, as floats: (0.2, -0.9, 0.3) has y
        // as its major axis with a negative sign and gives 3.
        return SelectCubeResult(x, y, z, select(negative(x), e.Imm32(1.0f), e.Imm32(0.0f)),
                                select(negative(y), e.Imm32(3.0f), e.Imm32(2.0f)),
                                select(negative(z), e.Imm32(5.0f), e.Imm32(4.0f)));
    case CubeValue::S:
        // On the x faces S runs along z, with the sign depending on the side: (1, 0, 0.5) gives
        // -0.5 and (-1, 0, 0.5) gives 0.5. On the y faces it is x for both signs.
        return SelectCubeResult(x, y, z, select(negative(x), z, neg(z)), x, select(negative(z), neg(x), x));
    case CubeValue::T:
        // T is -y except on the y faces, where it is z on the positive side and -z on the
        // negative: (0, -1, 0.5) gives -0.5.
        return SelectCubeResult(x, y, z, neg(y), select(negative(y), neg(z), z), neg(y));
    // The sign is kept. As no coordinate exceeds the major component in magnitude, S or T divided
    // by the magnitude of this value lies in -0.5..0.5.
    case CubeValue::MajorAxis: {
        const F32 two = e.Imm32(2.0f);
        return SelectCubeResult(x, y, z, F32{e.FPMul(x, two)}, F32{e.FPMul(y, two)}, F32{e.FPMul(z, two)});
    }
    }
    UNREACHABLE();
}

void Translator::V_CUBEID_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], CubeSelect(inst, CubeValue::Face));
}

void Translator::V_CUBESC_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], CubeSelect(inst, CubeValue::S));
}

void Translator::V_CUBETC_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], CubeSelect(inst, CubeValue::T));
}

void Translator::V_CUBEMA_F32(const GcnInst& inst) {
    SetDst(inst.dst[0], CubeSelect(inst, CubeValue::MajorAxis));
}

void Translator::V_BFE_U32(bool is_signed, const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const U32 src0 = GetSrc(inst.src[0]);
    U32 offset = GetSrc(inst.src[1]);
    U32 width = GetSrc(inst.src[2]);
    if (!offset.IsImmediate())
        offset = ShiftAmount(e, offset);
    if (!width.IsImmediate())
        width = ShiftAmount(e, width);
    // 0xABCD with offset 4 and width 8 gives 0xBC, or 0xFFFFFFBC when signed, since the top bit of
    // the field is 1.
    SetDst(inst.dst[0], e.BitFieldExtract(src0, offset, width, is_signed));
}

void Translator::V_BFI_B32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const U32 mask = GetSrc(inst.src[0]);
    const U32 src1 = GetSrc(inst.src[1]);
    const U32 src2 = GetSrc(inst.src[2]);
    // The mask chooses bit by bit, 1 for src1 and 0 for src2: mask 0xFF00 with 0x1234 and 0xABCD
    // gives 0x12CD.
    SetDst(inst.dst[0], U32{e.BitwiseOr(e.BitwiseAnd(mask, src1), e.BitwiseAnd(e.BitwiseNot(mask), src2))});
}

void Translator::V_MIN3_F32(const GcnInst& inst) {
    const F32 src0 = GetSrc<F32>(inst.src[0]);
    const F32 src1 = GetSrc<F32>(inst.src[1]);
    SetDst(inst.dst[0], ir().FPMinTri(src0, src1, GetSrc<F32>(inst.src[2])));
}

void Translator::V_MAX3_F32(const GcnInst& inst) {
    const F32 src0 = GetSrc<F32>(inst.src[0]);
    const F32 src1 = GetSrc<F32>(inst.src[1]);
    SetDst(inst.dst[0], ir().FPMaxTri(src0, src1, GetSrc<F32>(inst.src[2])));
}

// The middle of three also serves as a clamp of src0 when the other two are the limits: 7 with 0
// and 5 gives 5.
void Translator::V_MED3_F32(const GcnInst& inst) {
    const F32 src0 = GetSrc<F32>(inst.src[0]);
    const F32 src1 = GetSrc<F32>(inst.src[1]);
    SetDst(inst.dst[0], ir().FPMedTri(src0, src1, GetSrc<F32>(inst.src[2])));
}

void Translator::V_MIN3_U32(bool is_signed, const GcnInst& inst) {
    const U32 src0 = GetSrc(inst.src[0]);
    const U32 src1 = GetSrc(inst.src[1]);
    SetDst(inst.dst[0], ir().IMinTri(src0, src1, GetSrc(inst.src[2]), is_signed));
}

void Translator::V_MAX3_U32(bool is_signed, const GcnInst& inst) {
    const U32 src0 = GetSrc(inst.src[0]);
    const U32 src1 = GetSrc(inst.src[1]);
    SetDst(inst.dst[0], ir().IMaxTri(src0, src1, GetSrc(inst.src[2]), is_signed));
}

void Translator::V_MED3_U32(bool is_signed, const GcnInst& inst) {
    const U32 src0 = GetSrc(inst.src[0]);
    const U32 src1 = GetSrc(inst.src[1]);
    SetDst(inst.dst[0], ir().IMedTri(src0, src1, GetSrc(inst.src[2]), is_signed));
}

void Translator::HalfTernary(const GcnInst& inst, HalfOperation operation) {
    IR::IREmitter& e = ir();
    const F32 src0 = GetSrc16<F32>(inst.src[0]);
    const F32 src1 = GetSrc16<F32>(inst.src[1]);
    const F32 src2 = GetSrc16<F32>(inst.src[2]);
    const F32 result = operation == HalfOperation::Min   ? e.FPMinTri(src0, src1, src2)
                       : operation == HalfOperation::Max ? e.FPMaxTri(src0, src1, src2)
                                                         : e.FPMedTri(src0, src1, src2);
    SetDst16<false>(inst.dst[0], result);
}

void Translator::V_MIN3_F16(const GcnInst& inst) {
    HalfTernary(inst, HalfOperation::Min);
}

void Translator::V_MAX3_F16(const GcnInst& inst) {
    HalfTernary(inst, HalfOperation::Max);
}

void Translator::V_MED3_F16(const GcnInst& inst) {
    HalfTernary(inst, HalfOperation::Med);
}

void Translator::V_SAD_U32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const U32 src0 = GetSrc(inst.src[0]);
    const U32 src1 = GetSrc(inst.src[1]);
    const U32 src2 = GetSrc(inst.src[2]);
    // Larger minus smaller gives the distance without wrapping: 3 and 10 give 7 in either order.
    // The comparison behind it is unsigned.
    U32 difference;
    // Against a constant 0 the distance is the other operand, so the three operations of the
    // general case are saved.
    if (src0.IsImmediate() && src0.U32() == 0)
        difference = src1;
    else if (src1.IsImmediate() && src1.U32() == 0)
        difference = src0;
    else
        difference = U32{e.ISub(e.IMax(src0, src1, false), e.IMin(src0, src1, false))};
    SetDst(inst.dst[0], U32{e.IAdd(difference, src2)});
}

void Translator::V_CVT_PK_U8_F32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const F32 value = GetSrc<F32>(inst.src[0]);
    const U32 byte = GetSrc(inst.src[1]);
    const U32 base = GetSrc(inst.src[2]);
    // Rounding first and clamping second brings any finite value into 0..255: 2.5 gives 2, 300.7
    // gives 255, -4 gives 0.
    F32 clamped{e.FPClamp(e.FPRoundEven(value), e.Imm32(0.0f), e.Imm32(255.0f))};
    // The test looks at the original value and forces 0, so the integer conversion below does not
    // get a NaN.
    clamped = F32{e.Select(e.FPIsNan(value), e.Imm32(0.0f), clamped)};
    const U32 converted{e.ConvertFToU(32, clamped)};
    // The byte index uses two bits and is multiplied by 8 to give a bit offset: 1 gives 8, and 5
    // acts as 1.
    const U32 offset{e.ShiftLeftLogical(e.BitwiseAnd(byte, e.Imm32(3u)), e.Imm32(3u))};
    // The other three bytes come from src2: value 255 with index 1 into 0x11223344 gives
    // 0x1122FF44.
    SetDst(inst.dst[0], U32{e.BitFieldInsert(base, converted, offset, e.Imm32(8u))});
}

void Translator::Shift64(const GcnInst& inst, ShiftKind kind) {
    IR::IREmitter& e = ir();
    const U64 value = GetSrc64(inst.src[0]);
    // src1 is read as 64 bits although only six of them count: 65 shifts by 1.
    const U64 amount{e.BitwiseAnd(GetSrc64(inst.src[1]), e.Imm64(uint64_t{63}))};
    // The shift takes a 32-bit count: the low dword of the masked amount.
    const U32 count{e.CompositeExtract(e.UnpackUint2x32(amount), 0)};
    U64 result;
    switch (kind) {
    case ShiftKind::Left:
        result = U64{e.ShiftLeftLogical(value, count)};
        break;
    case ShiftKind::RightLogical:
        result = U64{e.ShiftRightLogical(value, count)};
        break;
    case ShiftKind::RightArithmetic:
        result = U64{e.ShiftRightArithmetic(value, count)};
        break;
    }
    SetDst64(inst.dst[0], result);
}

void Translator::V_LSHL_B64(const GcnInst& inst) {
    Shift64(inst, ShiftKind::Left);
}

void Translator::V_LSHR_B64(const GcnInst& inst) {
    Shift64(inst, ShiftKind::RightLogical);
}

void Translator::V_ASHR_I64(const GcnInst& inst) {
    Shift64(inst, ShiftKind::RightArithmetic);
}

void Translator::V_ADD_F64(const GcnInst& inst) {
    const F64 src0 = GetSrc64<F64>(inst.src[0]);
    SetDst64(inst.dst[0], F64{ir().FPAdd(src0, GetSrc64<F64>(inst.src[1]))});
}

void Translator::V_MUL_F64(const GcnInst& inst) {
    const F64 src0 = GetSrc64<F64>(inst.src[0]);
    SetDst64(inst.dst[0], F64{ir().FPMul(src0, GetSrc64<F64>(inst.src[1]))});
}

void Translator::V_MAX_F64(const GcnInst& inst) {
    const F64 src0 = GetSrc64<F64>(inst.src[0]);
    SetDst64(inst.dst[0], F64{ir().FPMax(src0, GetSrc64<F64>(inst.src[1]))});
}

void Translator::FunnelShift(const GcnInst& inst, bool bytes) {
    IR::IREmitter& e = ir();
    const U32 high = GetSrc(inst.src[0]);
    const U32 low = GetSrc(inst.src[1]);
    const U32 amount = GetSrc(inst.src[2]);
    const U32 k =
        bytes ? U32{e.ShiftLeftLogical(e.BitwiseAnd(amount, e.Imm32(3u)), e.Imm32(3u))} : ShiftAmount(e, amount);
    // (high:low) >> k without a shift by 32 when k is 0.
    const U32 upper{e.ShiftLeftLogical(e.ShiftLeftLogical(high, e.Imm32(1u)), e.ISub(e.Imm32(31u), k))};
    // With high 0x12, low 0x34567890 and k = 8, low gives 0x00345678 and high 0x12000000, together
    // 0x12345678. For k = 0 the two left shifts push high out completely and low is returned.
    SetDst(inst.dst[0], U32{e.BitwiseOr(e.ShiftRightLogical(low, k), upper)});
}

void Translator::V_ALIGNBIT_B32(const GcnInst& inst) {
    FunnelShift(inst, false);
}

void Translator::V_ALIGNBYTE_B32(const GcnInst& inst) {
    FunnelShift(inst, true);
}

void Translator::V_MUL_LO_U32(const GcnInst& inst) {
    const U32 src0 = GetSrc(inst.src[0]);
    SetDst(inst.dst[0], U32{ir().IMul(src0, GetSrc(inst.src[1]))});
}

// 0xFFFFFFFF times 2 has a high half of 1 when unsigned and 0xFFFFFFFF when signed, where the
// product is -2.
void Translator::V_MUL_HI_U32(bool is_signed, const GcnInst& inst) {
    const U32 src0 = GetSrc(inst.src[0]);
    SetDst(inst.dst[0], ir().IMulHi(src0, GetSrc(inst.src[1]), is_signed));
}

void Translator::Shift16(const GcnInst& inst, ShiftKind kind) {
    IR::IREmitter& e = ir();
    // The value is widened to 32 bits before the shift. For the arithmetic form it has to be
    // sign-extended, so that 0x8000 by 4 gives 0xF800 and not 0x0800.
    const bool is_signed = kind == ShiftKind::RightArithmetic;
    const U32 raw_amount = is_signed ? GetSrc16<U32, true>(inst.src[0]) : GetSrc16<U32, false>(inst.src[0]);
    // Four bits count, so 17 shifts by 1; the mask also removes any sign bits that the signed read
    // adds to the count.
    const U32 amount{e.BitwiseAnd(raw_amount, e.Imm32(15u))};
    const U32 value = is_signed ? GetSrc16<U32, true>(inst.src[1]) : GetSrc16<U32, false>(inst.src[1]);
    switch (kind) {
    case ShiftKind::Left:
        return SetDst16<false>(inst.dst[0], U32{e.ShiftLeftLogical(value, amount)});
    case ShiftKind::RightLogical:
        return SetDst16<false>(inst.dst[0], U32{e.ShiftRightLogical(value, amount)});
    case ShiftKind::RightArithmetic:
        return SetDst16<true>(inst.dst[0], U32{e.ShiftRightArithmetic(value, amount)});
    }
}

void Translator::V_LSHRREV_B16(const GcnInst& inst) {
    Shift16(inst, ShiftKind::RightLogical);
}

void Translator::V_ASHRREV_I16(const GcnInst& inst) {
    Shift16(inst, ShiftKind::RightArithmetic);
}

void Translator::V_LSHLREV_B16(const GcnInst& inst) {
    Shift16(inst, ShiftKind::Left);
}

void Translator::V_ADD_LSHL_U32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const U32 src0 = GetSrc(inst.src[0]);
    const U32 src1 = GetSrc(inst.src[1]);
    const U32 src2 = GetSrc(inst.src[2]);
    // The sum wraps to 32 bits before the shift: (1 + 2) << 4 gives 48.
    SetDst(inst.dst[0], U32{e.ShiftLeftLogical(e.IAdd(src0, src1), ShiftAmount(e, src2))});
}

void Translator::V_LSHL_ADD_U32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const U32 src0 = GetSrc(inst.src[0]);
    const U32 src1 = GetSrc(inst.src[1]);
    const U32 src2 = GetSrc(inst.src[2]);
    // Shift first, then add: 3 << 2 plus 1 gives 13. src1 is the count here, src2 in
    // V_ADD_LSHL_U32.
    SetDst(inst.dst[0], U32{e.IAdd(e.ShiftLeftLogical(src0, ShiftAmount(e, src1)), src2)});
}

void Translator::V_LSHL_OR_B32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const U32 src0 = GetSrc(inst.src[0]);
    const U32 src1 = GetSrc(inst.src[1]);
    const U32 src2 = GetSrc(inst.src[2]);
    // Joins a field to one below it: 0x12 << 8 with 0x34 gives 0x1234. Where the two overlap the
    // bits are merged, not added.
    SetDst(inst.dst[0], U32{e.BitwiseOr(e.ShiftLeftLogical(src0, ShiftAmount(e, src1)), src2)});
}

void Translator::V_ADD3_U32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const U32 src0 = GetSrc(inst.src[0]);
    const U32 src1 = GetSrc(inst.src[1]);
    const U32 src2 = GetSrc(inst.src[2]);
    // Wraps modulo 2^32 and, unlike V_ADD_I32, reports no carry, so VCC is left alone.
    SetDst(inst.dst[0], U32{e.IAdd(src0, e.IAdd(src1, src2))});
}

void Translator::V_AND_OR_B32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const U32 src0 = GetSrc(inst.src[0]);
    const U32 src1 = GetSrc(inst.src[1]);
    const U32 src2 = GetSrc(inst.src[2]);
    SetDst(inst.dst[0], U32{e.BitwiseOr(e.BitwiseAnd(src0, src1), src2)});
}

void Translator::V_OR3_B32(const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const U32 src0 = GetSrc(inst.src[0]);
    const U32 src1 = GetSrc(inst.src[1]);
    const U32 src2 = GetSrc(inst.src[2]);
    SetDst(inst.dst[0], U32{e.BitwiseOr(e.BitwiseOr(src0, src1), src2)});
}

}  // namespace Shader::Gcn
