// Before restructuring every phi becomes a register read: a phi of a guest register reads that register again
// (its sets are still in the program), any other phi gets a virtual register set at the end of each predecessor.
#include <vector>

#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/passes.h"

namespace Shader::Optimization {

namespace {

// Takes the program out of phi form by redirecting the uses of each phi to a register read emitted
// at the phi. A phi whose tag names a register reads that one through this helper; the rest go
// through a fresh virtual register, written in the predecessors and read back in the phi's block.
// The pass trusts the tags, so a phi that stops carrying its register's value must lose its tag
// beforehand, as FoldCommonOp does.
IR::Value LoadForRegType(IR::IREmitter& ir, const IR::RegTag& tag) {
    switch (tag.reg_type) {
    case IR::RegType::ScalarReg:
        return ir.GetScalarReg(static_cast<IR::ScalarReg>(tag.index));
    case IR::RegType::VectorReg:
        return ir.GetVectorReg(static_cast<IR::VectorReg>(tag.index));
    case IR::RegType::Scc:
        return ir.GetScc();
    case IR::RegType::Exec:
        return ir.GetExec();
    case IR::RegType::VccLo:
        return ir.GetVccLo();
    case IR::RegType::VccHi:
        return ir.GetVccHi();
    case IR::RegType::M0:
        return ir.GetM0();
    case IR::RegType::Virtual:
        return ir.GetVirtualReg(IR::VirtualReg{tag.index, static_cast<IR::Type>(tag.value_type)});
    default:
        // A tag of type None would also end here, so the caller has to filter it out.
        UNREACHABLE_MSG("Unknown reg type {}", static_cast<uint32_t>(tag.reg_type));
    }
}

}  // namespace

void LowerPhisToRegsPass(IR::Program& program) {
    const IR::BlockList& post_order = program.post_order_blocks;
    for (auto block_it = post_order.rbegin(); block_it != post_order.rend(); ++block_it) {
        // Collected first, so that the rewriting below does not disturb the walk over the block.
        std::vector<IR::Inst*> phis;
        for (IR::Inst& inst : **block_it) {
            if (inst.GetOpcode() == IR::Opcode::Void)
                continue;
            if (inst.GetOpcode() != IR::Opcode::Phi)
                break;
            phis.push_back(&inst);
        }
        for (IR::Inst* const phi : phis) {
            IR::IREmitter ir{*phi};
            const IR::RegTag tag = phi->GetRegTag();
            if (tag.reg_type != IR::RegType::None) {
                phi->ReplaceUsesWith(LoadForRegType(ir, tag));
                continue;
            }
            const IR::VirtualReg reg{program.next_virtual_register++, phi->Type()};
            for (size_t i = 0; i < phi->NumArgs(); ++i) {
                IR::Block* const pred = phi->PhiBlock(i);
                // When the incoming value is another phi of this block, as in a swap around a
                // loop, that phi's own read at the head of the block replaces it, so the store
                // still gets the value from before the swap.
                IR::IREmitter{*pred, pred->end()}.SetVirtualReg(reg, phi->Arg(i));
            }
            phi->ReplaceUsesWith(ir.GetVirtualReg(reg));
        }
    }
}

}  // namespace Shader::Optimization
