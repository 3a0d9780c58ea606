// Without aliasing views of shared memory every access must have one width: 16-bit accesses become dword
// accesses, and 64-bit loads and stores become dword pairs unless 64-bit atomics force a 64-bit view anyway.
#include "shader_recompiler/ir/passes/lane_passes.h"
#include "shader_recompiler/ir/passes/shared_memory_util.h"

namespace Shader::Optimization {
namespace {

using IR::Opcode;

// Rewrites shared-memory accesses for compute shaders whose profile lacks the explicit workgroup
// layout. One scan over the program first settles whether 64-bit loads and stores stay, so the
// choice is the same for every block. Each lowering emits its replacement through an emitter made
// from the old instruction and carries flag bit 0 over; a load then hands its uses to the new
// value, and a store is invalidated.
bool HasShared64Atomics(const IR::Program& program) {
    for (const IR::Block* block : program.blocks)
        for (const IR::Inst& inst : *block)
            if (IsShared64Atomic(inst.GetOpcode()))
                return true;
    return false;
}

bool IsGds(const IR::Inst& inst) {
    return (inst.Flags() & 1) != 0;
}

void LowerLoad16(IR::Inst& inst) {
    IR::IREmitter ir{inst};
    const IR::U32 address{inst.Arg(0)};
    const IR::U32 dword_address{ir.BitwiseAnd(address, ir.Imm32(~3u))};
    // For address 6 the dword is at 4 and the offset is (6 & 2) << 3 = 16, the upper half; for
    // address 4 the offset is 0. Address bit 0 has no effect.
    const IR::U32 bit_offset{ir.ShiftLeftLogical(ir.BitwiseAnd(address, ir.Imm32(2u)), ir.Imm32(3u))};
    const IR::U32 dword{ir.LoadShared(32, false, dword_address, IsGds(inst))};
    const IR::U32 half{ir.BitFieldExtract(dword, bit_offset, ir.Imm32(16u))};
    inst.ReplaceUsesWith(ir.UConvert(16, half));
}

// Two atomics on the whole dword, so that a store by another invocation to the other half is never lost.
void LowerWrite16(IR::Inst& inst) {
    IR::IREmitter ir{inst};
    const IR::U32 address{inst.Arg(0)};
    const bool gds = IsGds(inst);
    const IR::U32 dword_address{ir.BitwiseAnd(address, ir.Imm32(~3u))};
    const IR::U32 bit_offset{ir.ShiftLeftLogical(ir.BitwiseAnd(address, ir.Imm32(2u)), ir.Imm32(3u))};
    const IR::U32 keep_mask{ir.BitwiseNot(ir.ShiftLeftLogical(ir.Imm32(0xFFFFu), bit_offset))};
    const IR::U32 value{ir.ShiftLeftLogical(ir.UConvert(32, IR::U16{inst.Arg(1)}), bit_offset)};
    // The And has to come first, or it would wipe the new bits. Storing 0x1234 at address 6 over
    // 0xAAAABBBB leaves 0x0000BBBB after the And with 0x0000FFFF, then 0x1234BBBB after the Or
    // with 0x12340000.
    ir.SharedAtomicAnd(dword_address, keep_mask, gds);
    ir.SharedAtomicOr(dword_address, value, gds);
    inst.Invalidate();
}

void LowerLoad64(IR::Inst& inst) {
    IR::IREmitter ir{inst};
    const IR::U32 address{inst.Arg(0)};
    const bool gds = IsGds(inst);
    const IR::Value low = ir.LoadShared(32, false, address, gds);
    const IR::Value high = ir.LoadShared(32, false, ir.IAdd(address, ir.Imm32(4u)), gds);
    inst.ReplaceUsesWith(ir.PackUint2x32(ir.CompositeConstruct(low, high)));
}

void LowerWrite64(IR::Inst& inst) {
    IR::IREmitter ir{inst};
    const IR::U32 address{inst.Arg(0)};
    const bool gds = IsGds(inst);
    const IR::Value words = ir.UnpackUint2x32(IR::U64{inst.Arg(1)});
    // Component 0 is the low half: 0x1122334455667788 puts 0x55667788 at the address and
    // 0x11223344 four bytes on, the order in which LowerLoad64 reads them back.
    ir.WriteShared(32, ir.CompositeExtract(words, 0), address, gds);
    ir.WriteShared(32, ir.CompositeExtract(words, 1), ir.IAdd(address, ir.Imm32(4u)), gds);
    inst.Invalidate();
}

}  // namespace

void SharedMemorySimplifyPass(IR::Program& program, const Profile& profile) {
    if (program.info.hw_stage != HwStage::Compute || profile.supports_workgroup_memory_explicit_layout)
        return;
    const bool keep_64bit = HasShared64Atomics(program);
    for (IR::Block* block : program.blocks) {
        for (IR::Inst& inst : *block) {
            switch (inst.GetOpcode()) {
            // 16-bit accesses are lowered even when the 64-bit ones stay. The replacements are
            // 32-bit opcodes, which fall to the default case should the loop meet them.
            case Opcode::LoadSharedU16:
                LowerLoad16(inst);
                break;
            case Opcode::WriteSharedU16:
                LowerWrite16(inst);
                break;
            case Opcode::LoadSharedU64:
                if (!keep_64bit)
                    LowerLoad64(inst);
                break;
            case Opcode::WriteSharedU64:
                if (!keep_64bit)
                    LowerWrite64(inst);
                break;
            default:
                break;
            }
        }
    }
}

}  // namespace Shader::Optimization
