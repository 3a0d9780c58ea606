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

#include "shader_recompiler/frontend/instruction.h"
#include "shader_recompiler/frontend/translate/vector_memory.h"
#include "shader_recompiler/info.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::Gcn {

// One typed buffer load of a fetch shader.
struct VertexAttribute {
    uint8_t attribute_index = 0;
    uint8_t first_vgpr = 0;
    uint8_t component_count = 0;
    uint8_t table_sgpr = 0;
    uint8_t descriptor_dword = 0;
    uint8_t index_vgpr = 0;
    uint8_t address_offset = 0;
    uint8_t data_format_override = 0;
    uint8_t num_format_override = 0;
};

// What a vertex shader's fetch subroutine does: the attributes it loads and the user-data registers it adds to
// the vertex and instance indices (-1 for none).
struct FetchShaderData {
    uint32_t code_size = 0;
    std::vector<VertexAttribute> attributes;
    int8_t base_vertex_sgpr = -1;
    int8_t base_instance_sgpr = -1;
};

// The comparison of the scalar and vector compares.
enum class ConditionOp : uint32_t {
    F,
    EQ,
    LG,
    GT,
    GE,
    LT,
    LE,
    TRU,
    U,
};

// Which value of a logic operation is inverted.
enum class NegateMode : uint32_t {
    None = 0,
    Src1 = 1,    // the second operand, before the operation (ANDN2, ORN2)
    Result = 2,  // the result (NAND, NOR, XNOR)
};

class Translator {
public:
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
    template <typename T = IR::U32, bool is_signed = false>
    T GetSrc16(const InstOperand& operand);
    template <typename T = IR::U64>
    T GetSrc64(const InstOperand& operand);
    template <typename T = IR::U32, bool is_signed = false>
    std::pair<T, T> GetSrcPk(const InstOperand& operand);
    IR::F32 GetSrcMix(const InstOperand& operand);

    // Operand writes.
    void SetDst(const InstOperand& operand, const IR::U32F32& value);
    void SetDst64(const InstOperand& operand, const IR::U64F64& value);
    template <bool is_signed = false>
    void SetDst16(const InstOperand& operand, const IR::U32F32& value);
    template <typename T = IR::U32, bool is_signed = false>
    void SetDstPk(const InstOperand& operand, const std::pair<T, T>& value);

    // Instruction families.
    void EmitScalarAlu(const GcnInst& inst);
    void EmitScalarMemory(const GcnInst& inst);
    void EmitVectorAlu(const GcnInst& inst);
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

    IR::IREmitter& ir() {
        return *emitter;
    }

    // Unbound until a block is translated.
    std::optional<IR::IREmitter> emitter;
    Info& info;
    const RuntimeInfo& runtime_info;
    const Profile& profile;
    uint32_t next_scratch_vgpr;
    std::unordered_map<uint32_t, IR::VectorReg> scratch_vgprs;
    std::array<IR::Attribute, 16> interp_by_vgpr{};
    std::optional<FetchShaderData> fetch_data;
    uint32_t pc = 0;

private:
    void EmitFragmentPrologue(IR::ScalarReg& sgpr);
    void EmitVertexPrologue();
    void EmitGeometryPrologue();
    void EmitComputePrologue(IR::ScalarReg& sgpr);
    // Writes a 32-bit scalar result, then SCC = (result != 0).
    void SetDstNonZeroScc(const GcnInst& inst, const IR::U32& result);
};

// The user-data register that an SH register offset of the stage addresses; 0xFF when the offset is 0.
uint8_t UdRegFromShOffset(uint16_t sh_offset, HwStage stage);

}  // namespace Shader::Gcn
