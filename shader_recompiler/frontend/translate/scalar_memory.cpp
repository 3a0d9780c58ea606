// Scalar memory: loads of constant data through a 64-bit address or a buffer descriptor, and the clock read.
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translate/value_helpers.h"

namespace Shader::Gcn {
namespace {

// The dword offset of an SMRD load: the immediate, the literal (already in dwords) or a register holding bytes.
IR::U32 DwordOffset(IR::IREmitter& ir, const GcnInst& inst) {
    const InstControlSMRD& smrd = inst.control.smrd;
    // The immediate flag is tested first, so an immediate of 255 stays a plain offset of 255
    // dwords. Only without the flag does 255 mean that the offset is the literal in src[1].
    if (smrd.imm)
        return ir.Imm32(static_cast<uint32_t>(smrd.offset));
    if (smrd.offset == 255)
        return ir.Imm32(inst.src[1].code);
    const IR::U32 bytes = ir.GetScalarReg(IR::ScalarReg{static_cast<uint32_t>(smrd.offset)});
    // Both loads index by dword, so the byte count is divided by four and its low two bits drop
    // out: 0x46 bytes becomes dword 17.
    return IR::U32{ir.ShiftRightLogical(bytes, ir.Imm32(2u))};
}

}  // namespace

void Translator::EmitScalarMemory(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::S_LOAD_DWORD:
        return S_LOAD_DWORD(1, inst);
    case Opcode::S_LOAD_DWORDX2:
        return S_LOAD_DWORD(2, inst);
    case Opcode::S_LOAD_DWORDX4:
        return S_LOAD_DWORD(4, inst);
    case Opcode::S_LOAD_DWORDX8:
        return S_LOAD_DWORD(8, inst);
    case Opcode::S_LOAD_DWORDX16:
        return S_LOAD_DWORD(16, inst);
    case Opcode::S_BUFFER_LOAD_DWORD:
        return S_BUFFER_LOAD_DWORD(1, inst);
    case Opcode::S_BUFFER_LOAD_DWORDX2:
        return S_BUFFER_LOAD_DWORD(2, inst);
    case Opcode::S_BUFFER_LOAD_DWORDX4:
        return S_BUFFER_LOAD_DWORD(4, inst);
    case Opcode::S_BUFFER_LOAD_DWORDX8:
        return S_BUFFER_LOAD_DWORD(8, inst);
    case Opcode::S_BUFFER_LOAD_DWORDX16:
        return S_BUFFER_LOAD_DWORD(16, inst);
    case Opcode::S_MEMTIME:
        return S_MEMTIME(inst);
    default:
        // Logs the opcode and marks the translation as failed, yet returns, so the rest of the
        // block is still translated.
        LogMissingOpcode(inst);
    }
}

void Translator::S_LOAD_DWORD(int num_dwords, const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const IR::U32 offset = DwordOffset(e, inst);
    // src[0].code counts register pairs, so code 3 names s6 and s7 as the address.
    const IR::ScalarReg base = IR::ScalarReg{0} + static_cast<int>(2 * inst.src[0].code);
    // Read before the loop writes anything, so a destination that overlaps the base pair cannot
    // change the address halfway through the load.
    const IR::Value address = e.CompositeConstruct(e.GetScalarReg(base), e.GetScalarReg(base + 1));
    const IR::ScalarReg dst{inst.dst[0].code};
    for (int i = 0; i < num_dwords; ++i) {
        const IR::U32 index{e.IAdd(offset, e.Imm32(static_cast<uint32_t>(i)))};
        e.SetScalarReg(dst + i, e.ReadConst(address, index));
    }
}

void Translator::S_BUFFER_LOAD_DWORD(int num_dwords, const GcnInst& inst) {
    IR::IREmitter& e = ir();
    const IR::U32 offset = DwordOffset(e, inst);
    const IR::ScalarReg base = IR::ScalarReg{0} + static_cast<int>(2 * inst.src[0].code);
    // The descriptor takes four registers, but src[0].code is still only doubled: code 4 reads s8
    // to s11.
    const IR::Value descriptor = e.CompositeConstruct(e.GetScalarReg(base), e.GetScalarReg(base + 1),
                                                      e.GetScalarReg(base + 2), e.GetScalarReg(base + 3));
    IR::BufferInstInfo buffer_info{};
    // Only the low 16 bits of pc are kept, and pc already points past this instruction: 0x12344 is
    // stored as 0x2344.
    buffer_info.pc = pc & 0xFFFF;
    const IR::ScalarReg dst{inst.dst[0].code};
    for (int i = 0; i < num_dwords; ++i) {
        const IR::U32 index{e.IAdd(offset, e.Imm32(static_cast<uint32_t>(i)))};
        e.SetScalarReg(dst + i, e.ReadConstBuffer(descriptor, index, buffer_info));
    }
}

void Translator::S_MEMTIME(const GcnInst& inst) {
    SetDst64(inst.dst[0], ir().Memtime());
}

}  // namespace Shader::Gcn
