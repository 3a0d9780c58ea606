// Scalar flow control: what remains of it inside a block once the control-flow graph has taken the branches.
#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translate/value_helpers.h"

namespace Shader::Gcn {

// Branches, S_SETPC_B64 and S_ENDPGM emit nothing here, since Translate attaches a block's
// condition to the block itself after its instructions. An opcode missing from the list stops on
// UNREACHABLE instead of going through LogMissingOpcode, so even an opcode without effect needs
// its own case.
void Translator::EmitFlowControl(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::S_GETPC_B64:
        return S_GETPC_B64(inst);
    case Opcode::S_BARRIER:
        return S_BARRIER();
    case Opcode::S_SENDMSG:
        return S_SENDMSG(inst);
    case Opcode::S_SETPC_B64:
    case Opcode::S_NOP:
    case Opcode::S_ENDPGM:
    case Opcode::S_BRANCH:
    case Opcode::S_CBRANCH_SCC0:
    case Opcode::S_CBRANCH_SCC1:
    case Opcode::S_CBRANCH_VCCZ:
    case Opcode::S_CBRANCH_VCCNZ:
    case Opcode::S_CBRANCH_EXECZ:
    case Opcode::S_CBRANCH_EXECNZ:
    case Opcode::S_WAITCNT:
        return;
    case Opcode::S_SETPRIO:
        LOG_WARNING("Render.Vulkan", "S_SETPRIO instruction!");
        return;
    case Opcode::S_TRAP:
        LOG_WARNING("Render.Vulkan", "S_TRAP instruction!");
        return;
    case Opcode::S_TTRACEDATA:
        LOG_WARNING("Render.Vulkan", "S_TTRACEDATA instruction!");
        return;
    default:
        UNREACHABLE();
    }
}

void Translator::S_GETPC_B64(const GcnInst& inst) {
    // The offset of the next instruction from the start of the shader, kept recognisable for the passes.
    const IR::ScalarReg reg{inst.dst[0].code};
    // Translate has already added this instruction's length to pc, so pc is the position of the
    // instruction that follows.
    ir().SetScalarReg(reg, ir().GetPcLo(ir().Imm32(pc)));
    ir().SetScalarReg(reg + 1, ir().Imm32(0u));
}

void Translator::S_BARRIER() {
    ir().Barrier();
}

void Translator::S_SENDMSG(const GcnInst& inst) {
    constexpr uint32_t kGeometry = 2;
    constexpr uint32_t kGeometryDone = 3;
    const uint32_t simm = inst.control.sopp.simm;
    // Bits 0 to 3 pick the message and bits 4 to 5 the operation: 0x22 is message 2 with operation
    // 2, which calls EmitVertex, and 0x12 has operation 1, which calls EmitPrimitive.
    const uint32_t message = simm & 0xF;
    const uint32_t operation = (simm >> 4) & 0x3;
    // Returns before the operation is looked at, so those bits have no effect on this message.
    if (message == kGeometryDone)
        return;
    if (message != kGeometry)
        UNREACHABLE();
    switch (operation) {
    case 0:
        return;
    case 1:
        return ir().EmitPrimitive();
    case 2:
        return ir().EmitVertex();
    default:
        UNREACHABLE();
    }
}

}  // namespace Shader::Gcn
