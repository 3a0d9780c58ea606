// Dead-code removal: a cheap backward sweep takes the unused instructions and chains inside each block, then a
// mark from the side-effect roots finds everything else that is live, dead cycles through phis included.
#include <vector>

#include "shader_recompiler/ir/passes/passes.h"

namespace Shader::Optimization {

namespace {

void Remove(IR::Block& block, IR::Inst& inst) {
    inst.Invalidate();
    block.Instructions().erase(IR::Block::InstructionList::s_iterator_to(inst));
}

}  // namespace

void DeadCodeEliminationPass(IR::Program& program) {
    // Live instructions carry the pass mark; `live` lists them, in the order they were found, for the walk to their
    // arguments and for clearing the marks at the end.
    std::vector<IR::Inst*> live;
    const auto mark = [&live](IR::Inst& inst) {
        inst.SetPassMark(true);
        live.push_back(&inst);
    };
    for (IR::Block* const block : program.post_order_blocks) {
        for (auto it = block->end(); it != block->begin();) {
            IR::Inst& inst = *--it;
            if (inst.MayHaveSideEffects()) {
                mark(inst);
            } else if (!inst.HasUses()) {
                // Erasing leaves `it` on the next instruction; the loop steps back before it.
                it = block->Instructions().erase(it);
                inst.Invalidate();
            }
        }
    }
    for (size_t next = 0; next < live.size(); ++next) {
        const IR::Inst* const inst = live[next];
        const size_t num_args = inst->NumArgs();
        for (size_t i = 0; i < num_args; ++i) {
            const IR::Value arg = inst->Arg(i);
            if (!arg.IsImmediate() && !arg.InstRef()->PassMark())
                mark(*arg.InstRef());
        }
    }
    // What is unmarked now goes, so its uses among itself need no unlinking; unless some block is unreachable,
    // where the sweep does not go and whose instructions must keep exact use lists.
    const bool sweeps_all = program.post_order_blocks.size() == program.blocks.size();
    for (IR::Block* const block : program.post_order_blocks) {
        for (auto it = block->begin(); it != block->end();) {
            IR::Inst& inst = *it;
            if (inst.PassMark()) {
                ++it;
                continue;
            }
            it = block->Instructions().erase(it);
            if (sweeps_all)
                inst.InvalidateAmongUnmarked();
            else
                inst.Invalidate();
        }
    }
    for (IR::Inst* const inst : live)
        inst->SetPassMark(false);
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
