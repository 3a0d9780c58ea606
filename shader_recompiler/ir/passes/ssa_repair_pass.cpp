// After restructuring, a value may be used where its definition no longer dominates. Such uses are routed
// through a fresh virtual register, which the next SSA construction turns back into values and phis.
#include <boost/container/small_vector.hpp>

#include "shader_recompiler/ir/dominators.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/passes/passes.h"

namespace Shader::Optimization {

namespace {

bool Dominates(const IR::Block* dominator, const IR::Block* block) {
    while (true) {
        if (block == dominator)
            return true;
        const IR::Block* const idom = block->ImmediateDominator();
        if (idom == nullptr || idom == block)
            return false;
        block = idom;
    }
}

}  // namespace

void SsaRepairPass(IR::Program& program) {
    const IR::BlockList& post_order = program.post_order_blocks;
    // The dominator computation expects numbered blocks without dominators.
    for (size_t i = 0; i < post_order.size(); ++i) {
        post_order[i]->SetPostOrderNumber(static_cast<uint32_t>(i));
        post_order[i]->SetImmediateDominator(nullptr);
    }
    IR::ComputeDominators(post_order);

    for (IR::Block* const block : post_order) {
        for (auto it = block->begin(); it != block->end(); ++it) {
            IR::Inst& inst = *it;
            if (!inst.HasUses())
                continue;
            boost::container::small_vector<IR::Use, 2> outside;
            for (const IR::Use& use : inst.Uses()) {
                if (!Dominates(block, use.user->GetParent()))
                    outside.push_back(use);
            }
            if (outside.empty())
                continue;
            const IR::VirtualReg reg{program.next_virtual_register++, inst.Type()};
            IR::IREmitter{*block, std::next(it)}.SetVirtualReg(reg, IR::Value{&inst});
            for (const IR::Use& use : outside) {
                const IR::Value value = IR::IREmitter{*use.user}.GetVirtualReg(reg);
                use.user->SetArg(use.operand, value);
            }
        }
    }
}

}  // namespace Shader::Optimization
