// The translator of one guest shader: decoded GCN instructions become shader IR, one control-flow block at a
// time. Every instruction family adds its handlers to this class and reads and writes operands through the
// accessors declared here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/frontend/instruction.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Gcn {

// The comparison of the scalar and vector compares.
enum class ConditionOp : uint32_t {
    F,
    EQ,
    // Less or greater, which is inequality: 1 against 2 holds, 2 against 2 does not. The integer
    // opcodes spelled NE map to this value as well.
    LG,
    GT,
    GE,
    LT,
    LE,
    TRU,
    // Holds when at least one operand is NaN. It belongs to the float compares; IntegerCompare
    // treats it as unreachable.
    U,
};

// The integer comparison `cond` of two values; F and TRU give constants.
IR::U1 IntegerCompare(IR::IREmitter& ir, ConditionOp cond, bool is_signed, const IR::U32U64& lhs,
                      const IR::U32U64& rhs);

// Which value of a logic operation is inverted.
enum class NegateMode : uint32_t {
    None = 0,
    Src1 = 1,    // the second operand, before the operation (ANDN2, ORN2)
    Result = 2,  // the result (NAND, NOR, XNOR)
};

// The atomic operation of the data-share, buffer and image atomics.
enum class AtomicOp : uint32_t {
    Swap = 0,
    CmpSwap = 1,
    Add = 2,
    Sub = 3,
    Smin = 4,
    Umin = 5,
    Smax = 6,
    Umax = 7,
    And = 8,
    Or = 9,
    Xor = 10,
    Inc = 11,
    Dec = 12,
    FCmpSwap = 13,
    Fmin = 14,
    Fmax = 15,
};

// The instruction handlers return no IR. They read operands with the GetSrc accessors, emit
// through ir() and store with the SetDst accessors, so the order of those calls in a handler is
// the order of the emitted IR. A handler that writes a register it also reads must fetch the old
// value first.
class Translator {
public:
    // The members keep references to the three arguments, so these objects must outlive the
    // translator. Of the three, info is the one passed without const and can be changed during
    // translation.
    Translator(Info& info, const RuntimeInfo& runtime_info, const Profile& profile);

    void Translate(IR::Block* block, uint32_t start_pc, IR::Condition condition, std::span<const GcnInst> insts);
    void EmitPrologue(IR::Block* first_block);
    void TranslateInstruction(const GcnInst& inst);
    // Reports an instruction that its family does not translate and marks the translation as failed.
    void LogMissingOpcode(const GcnInst& inst);
    IR::VectorReg GetScratchVgpr(uint32_t id);

    // Operand reads. The caller picks the accessor that matches the operation's operand type.
    template <typename T = IR::U32>
    T GetSrc(const InstOperand& operand);
    // The width in the name is that of the operand, not of the result: half-float handlers ask for
    // F32 and the 16-bit shifts for U32. The arithmetic right shift sets is_signed, because it
    // shifts a 32-bit value and needs the sign in its upper bits.
    template <typename T = IR::U32, bool is_signed = false>
    T GetSrc16(const InstOperand& operand);
    // Serves doubles, 64-bit integers and lane masks, which occupy a scalar register pair with one
    // bit for each lane. The accessor templates are declared here without bodies, so a new
    // combination of template arguments has to be instantiated where the bodies are, or the
    // program does not link.
    template <typename T = IR::U64>
    T GetSrc64(const InstOperand& operand);
    template <typename T = IR::U32, bool is_signed = false>
    std::pair<T, T> GetSrcPk(const InstOperand& operand);
    IR::F32 GetSrcMix(const InstOperand& operand);

    // Operand writes.
    void SetDst(const InstOperand& operand, const IR::U32F32& value);
    // Compares and carries also store their lane masks with this, in dst[1] rather than dst[0].
    void SetDst64(const InstOperand& operand, const IR::U64F64& value);
    template <bool is_signed = false>
    void SetDst16(const InstOperand& operand, const IR::U32F32& value);
    template <typename T = IR::U32, bool is_signed = false>
    void SetDstPk(const InstOperand& operand, const std::pair<T, T>& value);

    // Instruction families.
    void EmitScalarAlu(const GcnInst& inst);
    void EmitScalarMemory(const GcnInst& inst);
    // Offers the instruction to EmitLaneOperation and then EmitPackedOperation before its own
    // opcode switches, so a lane or packed opcode must be claimed there. An opcode that none of
    // them knows goes to LogMissingOpcode.
    void EmitVectorAlu(const GcnInst& inst);
    // Packed 16-bit and mixed-precision vector ALU: routes the VOP3P operations it translates; false for any other.
    bool EmitPackedOperation(const GcnInst& inst);
    void V_PK_MUL_LO_U16(const GcnInst& inst);
    void V_PK_ADD_I16(const GcnInst& inst);
    void V_PK_SUB_I16(const GcnInst& inst);
    void V_PK_LSHLREV_B16(const GcnInst& inst);
    void V_PK_LSHRREV_B16(const GcnInst& inst);
    void V_PK_MAD_U16(const GcnInst& inst);
    void V_PK_ADD_U16(const GcnInst& inst);
    void V_PK_SUB_U16(const GcnInst& inst);
    void V_PK_MAX_U16(const GcnInst& inst);
    void V_PK_MIN_U16(const GcnInst& inst);
    void V_PK_FMA_F16(const GcnInst& inst);
    void V_PK_ADD_F16(const GcnInst& inst);
    void V_PK_MUL_F16(const GcnInst& inst);
    void V_PK_MIN_F16(const GcnInst& inst);
    void V_PK_MAX_F16(const GcnInst& inst);
    void V_MAD_MIX_F32(const GcnInst& inst);
    void V_MAD_MIXLO_F16(const GcnInst& inst);
    void V_MAD_MIXHI_F16(const GcnInst& inst);
    void EmitVectorMemory(const GcnInst& inst);
    // Vector memory: buffers and images.
    void BUFFER_LOAD(uint32_t num_dwords, bool is_inst_typed, bool is_buffer_typed, const GcnInst& inst,
                     uint32_t scalar_width, bool is_signed);
    void BUFFER_STORE(uint32_t num_dwords, bool is_inst_typed, bool is_buffer_typed, const GcnInst& inst,
                      uint32_t scalar_width);
    template <typename T>
    void BUFFER_ATOMIC(AtomicOp op, const GcnInst& inst);
    void IMAGE_LOAD(bool has_mip, const GcnInst& inst);
    void IMAGE_STORE(bool has_mip, const GcnInst& inst);
    void IMAGE_GET_RESINFO(const GcnInst& inst);
    void IMAGE_GET_LOD(const GcnInst& inst);
    void IMAGE_ATOMIC(AtomicOp op, const GcnInst& inst);
    void IMAGE_SAMPLE(const GcnInst& inst);
    void IMAGE_GATHER(const GcnInst& inst);
    void EmitFlowControl(const GcnInst& inst);
    void EmitDataShare(const GcnInst& inst);
    void EmitVectorInterpolation(const GcnInst& inst);
    void EmitExport(const GcnInst& inst);
    void EmitFetch(const GcnInst& inst);

    // Data share, lane operations, vector interpolation and exports.
    void DS_WRITE(int bit_size, bool is_signed, bool is_pair, bool stride64, const GcnInst& inst);
    void DS_READ(int bit_size, bool is_signed, bool is_pair, bool stride64, const GcnInst& inst);
    void DS_CMPST(int bit_size, bool rtn, const GcnInst& inst);
    template <typename T = IR::U32>
    void DS_OP(const GcnInst& inst, AtomicOp op, bool rtn);
    void DS_SWIZZLE_B32(const GcnInst& inst);
    void DS_APPEND(const GcnInst& inst);
    void DS_CONSUME(const GcnInst& inst);
    // Routes the cross-lane register moves of the vector ALU; false for any other opcode.
    bool EmitLaneOperation(const GcnInst& inst);
    IR::U32 LaneSelect(const InstOperand& operand);
    void V_READFIRSTLANE_B32(const GcnInst& inst);
    void V_READLANE_B32(const GcnInst& inst);
    void V_WRITELANE_B32(const GcnInst& inst);
    void V_INTERP_P1_F32(const GcnInst& inst);
    void V_INTERP_P2_F32(const GcnInst& inst);
    void V_INTERP_MOV_F32(const GcnInst& inst);
    void ExportRenderTarget(const GcnInst& inst);
    void ExportDepth(const GcnInst& inst);

    // Scalar ALU.
    void EmitSOPC(const GcnInst& inst);
    void EmitSOPK(const GcnInst& inst);
    void S_ADD_U32(const GcnInst& inst);
    void S_SUB_U32(const GcnInst& inst);
    void S_ADD_I32(const GcnInst& inst);
    void S_SUB_I32(const GcnInst& inst);
    void S_ADDC_U32(const GcnInst& inst);
    void S_SUBB_U32(const GcnInst& inst);
    void S_MIN_U32(bool is_signed, const GcnInst& inst);
    void S_MAX_U32(bool is_signed, const GcnInst& inst);
    void S_CSELECT_B32(const GcnInst& inst);
    void S_CSELECT_B64(const GcnInst& inst);
    void S_AND_B32(NegateMode negate, const GcnInst& inst);
    void S_OR_B32(const GcnInst& inst);
    void S_XOR_B32(const GcnInst& inst);
    void S_AND_B64(NegateMode negate, const GcnInst& inst);
    void S_OR_B64(NegateMode negate, bool is_xor, const GcnInst& inst);
    void S_LSHL_B32(const GcnInst& inst);
    void S_LSHL_B64(const GcnInst& inst);
    void S_LSHR_B32(const GcnInst& inst);
    void S_ASHR_I32(const GcnInst& inst);
    void S_ASHR_I64(const GcnInst& inst);
    void S_BFM_B32(const GcnInst& inst);
    void S_MUL_I32(const GcnInst& inst);
    void S_BFE(const GcnInst& inst, bool is_signed);
    void S_ABSDIFF_I32(const GcnInst& inst);
    void S_MOV(const GcnInst& inst);
    void S_MOV_B64(const GcnInst& inst);
    void S_NOT_B32(const GcnInst& inst);
    void S_NOT_B64(const GcnInst& inst);
    void S_WQM_B64(const GcnInst& inst);
    void S_BREV_B32(const GcnInst& inst);
    void S_BCNT1_I32_B32(const GcnInst& inst);
    void S_BCNT1_I32_B64(const GcnInst& inst);
    void S_FF1_I32_B32(const GcnInst& inst);
    void S_FF1_I32_B64(const GcnInst& inst);
    void S_FLBIT_I32_B32(const GcnInst& inst);
    void S_FLBIT_I32_B64(const GcnInst& inst);
    void S_BITSET_B32(const GcnInst& inst, uint32_t bit_value);
    void S_BITSET_B64(const GcnInst& inst, uint32_t bit_value);
    void S_SAVEEXEC_B64(NegateMode negate, bool is_or, const GcnInst& inst);
    void S_ABS_I32(const GcnInst& inst);
    void S_CMP(ConditionOp cond, bool is_signed, const GcnInst& inst);
    void S_BITCMP(bool compare_value, uint32_t bits, const GcnInst& inst);
    void S_MOVK(const GcnInst& inst, bool is_conditional);
    void S_CMPK(ConditionOp cond, bool is_signed, const GcnInst& inst);
    void S_ADDK_I32(const GcnInst& inst);
    void S_MULK_I32(const GcnInst& inst);

    // Scalar flow control and messages.
    void S_GETPC_B64(const GcnInst& inst);
    void S_BARRIER();
    void S_SENDMSG(const GcnInst& inst);

    // Scalar memory.
    void S_LOAD_DWORD(int num_dwords, const GcnInst& inst);
    void S_BUFFER_LOAD_DWORD(int num_dwords, const GcnInst& inst);
    void S_MEMTIME(const GcnInst& inst);

    // Vector ALU. The negated float compares pass ordered false: they hold for unordered operands.
    void V_CMP_F32(ConditionOp cond, bool set_exec, const GcnInst& inst, bool ordered = true);
    // The opcode table passes set_exec false for each double compare, so on that path EXEC stays
    // as it is.
    void V_CMP_F64(ConditionOp cond, bool set_exec, const GcnInst& inst, bool ordered = true);
    // Handles signed and unsigned opcodes in spite of its name. is_signed matters to the four
    // ordering conditions and not to equality.
    void V_CMP_U32(ConditionOp cond, bool is_signed, bool set_exec, const GcnInst& inst);
    void V_CMP_U64(ConditionOp cond, bool is_signed, bool set_exec, const GcnInst& inst);
    // src[1] is a set of float classes, one per bit. A set known at translation time is expanded
    // into bit tests, any other is left to a single class operation.
    void V_CMP_CLASS_F32(const GcnInst& inst);
    // Stores the carry as a lane mask in dst[1] when the instruction has two destinations, in VCC
    // otherwise. Call it after the sources and the carry-in have been read, since it may replace
    // VCC.
    void SetCarryOut(const GcnInst& inst, const IR::U1& carry);
    // Returns 0 or 1 for the current lane, ready to add or subtract. The mask is src[2] when the
    // instruction has three sources and VCC otherwise.
    IR::U32 GetCarryIn(const GcnInst& inst);
    // base is a plain vector register number and m0 the run-time distance from it. One conditional
    // write is emitted per allocated register from base upwards, so the cost in IR grows with the
    // register count.
    void VMovRelDHelper(uint32_t base, const IR::U32& value, const IR::U32& m0);
    IR::U32 VMovRelSHelper(uint32_t base, const IR::U32& m0);
    // The caller supplies the finished answer for each possible major axis; this picks one by the
    // magnitudes of x, y and z, with ties going to z before y and y before x.
    IR::F32 SelectCubeResult(const IR::F32& x, const IR::F32& y, const IR::F32& z, const IR::F32& x_major, const IR::F32& y_major,
                                 const IR::F32& z_major);
    void V_CNDMASK_B32(const GcnInst& inst);
    void V_ADD_F32(const GcnInst& inst);
    void V_SUB_F32(const GcnInst& inst);
    void V_SUBREV_F32(const GcnInst& inst);
    void V_MUL_F32(const GcnInst& inst);
    void V_MUL_LEGACY_F32(const GcnInst& inst);
    // Reads dst[0] as the addend before overwriting it, so the destination is a hidden third
    // source.
    void V_MAC_F32(const GcnInst& inst);
    // The constant in src[2] is the multiplier and src[1] the addend, the reverse of V_FMA_F32.
    void V_MADMK_F32(const GcnInst& inst);
    void V_FMA_F32(const GcnInst& inst);
    void V_MUL_I32_I24(const GcnInst& inst, bool is_signed);
    // is_legacy changes NaN handling alone: with a NaN on either side the result is src[1].
    // V_MAX_F32 follows the same rule.
    void V_MIN_F32(const GcnInst& inst, bool is_legacy);
    void V_MAX_F32(const GcnInst& inst, bool is_legacy);
    void V_MIN_I32(const GcnInst& inst);
    void V_MIN_U32(const GcnInst& inst);
    void V_MAX_U32(bool is_signed, const GcnInst& inst);
    void V_LSHR_B32(const GcnInst& inst);
    void V_LSHRREV_B32(const GcnInst& inst);
    void V_ASHR_I32(const GcnInst& inst);
    void V_ASHRREV_I32(const GcnInst& inst);
    void V_LSHL_B32(const GcnInst& inst);
    void V_LSHLREV_B32(const GcnInst& inst);
    void V_AND_B32(const GcnInst& inst);
    void V_OR_B32(bool is_xor, const GcnInst& inst);
    void V_BFM_B32(const GcnInst& inst);
    void V_BCNT_U32_B32(const GcnInst& inst);
    void V_MBCNT_U32_B32(bool is_hi, const GcnInst& inst);
    void V_ADD_I32(const GcnInst& inst);
    void V_SUB_I32(const GcnInst& inst);
    void V_SUBREV_I32(const GcnInst& inst);
    void V_ADDC_U32(const GcnInst& inst);
    void V_SUBB_U32(const GcnInst& inst);
    void V_SUBBREV_U32(const GcnInst& inst);
    void V_LDEXP_F32(const GcnInst& inst);
    void V_CVT_PKNORM_U16_F32(const GcnInst& inst);
    void V_CVT_PKNORM_I16_F32(const GcnInst& inst);
    void V_CVT_PKRTZ_F16_F32(const GcnInst& inst);
    void V_CVT_PK_U16_U32(const GcnInst& inst);
    void V_CVT_PK_I16_I32(const GcnInst& inst);
    void V_ADD_F16(const GcnInst& inst);
    void V_SUB_F16(const GcnInst& inst);
    void V_MUL_F16(const GcnInst& inst);
    void V_MAX_F16(const GcnInst& inst);
    void V_MIN_F16(const GcnInst& inst);
    void V_MOV(const GcnInst& inst);
    void V_CVT_I32_F32(const GcnInst& inst);
    void V_CVT_U32_F32(const GcnInst& inst);
    void V_CVT_I32_F64(const GcnInst& inst);
    void V_CVT_F32_I32(const GcnInst& inst);
    void V_CVT_F32_U32(const GcnInst& inst);
    void V_CVT_F64_I32(const GcnInst& inst);
    void V_CVT_F64_U32(const GcnInst& inst);
    void V_CVT_F32_F64(const GcnInst& inst);
    void V_CVT_F64_F32(const GcnInst& inst);
    void V_CVT_F16_F32(const GcnInst& inst);
    void V_CVT_F32_F16(const GcnInst& inst);
    void V_CVT_FLR_I32_F32(const GcnInst& inst);
    void V_CVT_RPI_I32_F32(const GcnInst& inst);
    void V_CVT_OFF_F32_I4(const GcnInst& inst);
    // byte is the position in the dword, from 0 for bits 7..0 up to 3 for bits 31..24.
    void V_CVT_F32_UBYTE(uint32_t byte, const GcnInst& inst);
    void V_FRACT_F32(const GcnInst& inst);
    void V_TRUNC_F32(const GcnInst& inst);
    void V_CEIL_F32(const GcnInst& inst);
    void V_RNDNE_F32(const GcnInst& inst);
    void V_FLOOR_F32(const GcnInst& inst);
    void V_FLOOR_F64(const GcnInst& inst);
    void V_FRACT_F64(const GcnInst& inst);
    void V_RCP_F64(const GcnInst& inst);
    void V_EXP_F32(const GcnInst& inst);
    void V_LOG_F32(const GcnInst& inst);
    void V_RCP_F32(const GcnInst& inst);
    void V_RSQ_F32(const GcnInst& inst);
    void V_SQRT_F32(const GcnInst& inst);
    void V_RCP_LEGACY_F32(const GcnInst& inst);
    void V_SIN_F32(const GcnInst& inst);
    void V_COS_F32(const GcnInst& inst);
    void V_NOT_B32(const GcnInst& inst);
    void V_BFREV_B32(const GcnInst& inst);
    void V_FFBL_B32(const GcnInst& inst);
    void V_FFBH_U32(const GcnInst& inst);
    void V_FFBH_I32(const GcnInst& inst);
    void V_FREXP_EXP_I32_F32(const GcnInst& inst);
    void V_FREXP_MANT_F32(const GcnInst& inst);
    void V_FREXP_EXP_I32_F64(const GcnInst& inst);
    void V_FREXP_MANT_F64(const GcnInst& inst);
    void V_MOVRELD_B32(const GcnInst& inst);
    void V_MOVRELS_B32(const GcnInst& inst);
    void V_MOVRELSD_B32(const GcnInst& inst);
    void V_MAD_F32(const GcnInst& inst);
    void V_MAD_I32_I24(const GcnInst& inst, bool is_signed);
    void V_FMA_F64(const GcnInst& inst);
    void V_MAD_U64_U32(const GcnInst& inst);
    void V_CUBEID_F32(const GcnInst& inst);
    void V_CUBESC_F32(const GcnInst& inst);
    void V_CUBETC_F32(const GcnInst& inst);
    void V_CUBEMA_F32(const GcnInst& inst);
    void V_BFE_U32(bool is_signed, const GcnInst& inst);
    void V_BFI_B32(const GcnInst& inst);
    void V_MIN3_F32(const GcnInst& inst);
    void V_MAX3_F32(const GcnInst& inst);
    void V_MED3_F32(const GcnInst& inst);
    void V_MIN3_U32(bool is_signed, const GcnInst& inst);
    void V_MAX3_U32(bool is_signed, const GcnInst& inst);
    void V_MED3_U32(bool is_signed, const GcnInst& inst);
    void V_MIN3_F16(const GcnInst& inst);
    void V_MAX3_F16(const GcnInst& inst);
    void V_MED3_F16(const GcnInst& inst);
    void V_SAD_U32(const GcnInst& inst);
    void V_CVT_PK_U8_F32(const GcnInst& inst);
    void V_LSHL_B64(const GcnInst& inst);
    void V_LSHR_B64(const GcnInst& inst);
    void V_ASHR_I64(const GcnInst& inst);
    void V_ADD_F64(const GcnInst& inst);
    void V_MUL_F64(const GcnInst& inst);
    void V_MAX_F64(const GcnInst& inst);
    void V_ALIGNBIT_B32(const GcnInst& inst);
    void V_ALIGNBYTE_B32(const GcnInst& inst);
    void V_MUL_LO_U32(const GcnInst& inst);
    void V_MUL_HI_U32(bool is_signed, const GcnInst& inst);
    void V_LSHRREV_B16(const GcnInst& inst);
    void V_ASHRREV_I16(const GcnInst& inst);
    void V_LSHLREV_B16(const GcnInst& inst);
    void V_ADD_LSHL_U32(const GcnInst& inst);
    void V_LSHL_ADD_U32(const GcnInst& inst);
    void V_LSHL_OR_B32(const GcnInst& inst);
    void V_ADD3_U32(const GcnInst& inst);
    void V_AND_OR_B32(const GcnInst& inst);
    void V_OR3_B32(const GcnInst& inst);

    // Dereferences emitter without a check, which is undefined while the optional is empty, so a
    // handler may run only once a block has been bound.
    IR::IREmitter& ir() {
        return *emitter;
    }

    // Unbound until a block is translated.
    std::optional<IR::IREmitter> emitter;
    Info& info;
    // num_allocated_vgprs from here bounds the register loops of the M0-relative moves.
    const RuntimeInfo& runtime_info;
    // Chooses between IR forms with the same purpose: support_float16 decides how half floats are
    // converted, supports_gcn_shader how a cube face is found.
    const Profile& profile;
    // Unlike pc and interp_by_vgpr it has no initializer here, so it has to be set before its
    // first read.
    uint32_t next_scratch_vgpr;
    std::unordered_map<uint32_t, IR::VectorReg> scratch_vgprs;
    std::array<IR::Attribute, 16> interp_by_vgpr{};
    std::optional<FetchShaderData> fetch_data;
    uint32_t pc = 0;

private:
    // sgpr is a reference in the two prologues that take it, so a change they make to the register
    // is seen by the caller. The vertex and geometry prologues take no such argument.
    void EmitFragmentPrologue(IR::ScalarReg& sgpr);
    void EmitVertexPrologue();
    void EmitGeometryPrologue();
    void EmitComputePrologue(IR::ScalarReg& sgpr);
    // HalfBinary accepts the first five and treats Med as unreachable. HalfTernary tests for Min
    // and Max and takes any other value as the median, so give it nothing but Min, Max or Med.
    enum class HalfOperation { Add, Sub, Mul, Max, Min, Med };
    // The four results that a cube lookup needs from one direction: the face number, the two
    // coordinates on that face, and twice the major component.
    enum class CubeValue { Face, S, T, MajorAxis };
    enum class ShiftKind { Left, RightLogical, RightArithmetic };
    // The compare handlers end here, which keeps the handling of EXEC and of the mask in dst[1] in
    // one place.
    void WriteCompareMask(const GcnInst& inst, const IR::U1& condition, bool set_exec);
    // Computes src[0] - src[1] - borrow, or src[1] - src[0] - borrow when reversed is set.
    void SubtractWithBorrow(const GcnInst& inst, bool reversed);
    // Packs src[0] into the low half and src[1] into the high half, converted as format says.
    void PackFloatPair(const GcnInst& inst, AmdGpu::NumberFormat format);
    // Takes integer sources; their bits travel through float-typed values because Pack2x16 is fed
    // a pair of F32 here.
    void PackIntegerPair(const GcnInst& inst, AmdGpu::NumberFormat format);
    void HalfBinary(const GcnInst& inst, HalfOperation operation);
    // Reads x, y and z from src[0] to src[2] and returns the requested value as a float, the face
    // number included.
    IR::F32 CubeSelect(const GcnInst& inst, CubeValue value);
    void HalfTernary(const GcnInst& inst, HalfOperation operation);
    // The value is src[0] and the count src[1], the opposite of Shift16, where src[0] is the
    // count.
    void Shift64(const GcnInst& inst, ShiftKind kind);
    // bytes selects the unit of src[2]: a byte count of 0..3 or a bit count of 0..31.
    void FunnelShift(const GcnInst& inst, bool bytes);
    void Shift16(const GcnInst& inst, ShiftKind kind);
    // Writes a 32-bit scalar result, then SCC = (result != 0).
    void SetDstNonZeroScc(const GcnInst& inst, const IR::U32& result);
};

// The user-data register that an SH register offset of the stage addresses; 0xFF when the offset is 0.
uint8_t UdRegFromShOffset(uint16_t sh_offset, HwStage stage);

}  // namespace Shader::Gcn
