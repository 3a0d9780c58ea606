// Dead-code removal: a cheap backward sweep takes the unused instructions and chains inside each block, then a
// mark from the side-effect roots finds everything else that is live, dead cycles through phis included.
#include <deque>

#include <tsl/robin_set.h>

#include "shader_recompiler/ir/passes/passes.h"

namespace Shader::Optimization {

namespace {

void Remove(IR::Block& block, IR::Inst& inst) {
    inst.Invalidate();
    block.Instructions().erase(IR::Block::InstructionList::s_iterator_to(inst));
}

}  // namespace

void DeadCodeEliminationPass(IR::Program& program) {
    tsl::robin_set<IR::Inst*> live;
    std::deque<IR::Inst*> queue;
    for (IR::Block* const block : program.post_order_blocks) {
        for (auto it = block->end(); it != block->begin();) {
            IR::Inst& inst = *--it;
            if (inst.MayHaveSideEffects()) {
                live.insert(&inst);
                queue.push_back(&inst);
            } else if (!inst.HasUses()) {
                // Erasing leaves `it` on the next instruction; the loop steps back before it.
                it = block->Instructions().erase(it);
                inst.Invalidate();
            }
        }
    }
    while (!queue.empty()) {
        const IR::Inst* const inst = queue.front();
        queue.pop_front();
        for (size_t i = 0; i < inst->NumArgs(); ++i) {
            const IR::Value arg = inst->Arg(i);
            if (!arg.IsImmediate() && live.insert(arg.InstRef()).second)
                queue.push_back(arg.InstRef());
        }
    }
    for (IR::Block* const block : program.post_order_blocks) {
        for (auto it = block->begin(); it != block->end();) {
            IR::Inst& inst = *it++;
            if (!live.contains(&inst))
                Remove(*block, inst);
        }
    }
}

void RemoveStatementsWithoutEffect(IR::Program& program) {
    for (IR::Block* const block : program.post_order_blocks) {
        for (auto it = block->begin(); it != block->end();) {
            IR::Inst& inst = *it++;
            if (inst.Type() == IR::Type::Void && !inst.MayHaveSideEffects())
                Remove(*block, inst);
        }
    }
}

}  // namespace Shader::Optimization
