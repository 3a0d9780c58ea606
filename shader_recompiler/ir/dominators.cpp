/*
 * Computes immediate dominators by iterating to a fixed point, then derives the dominance
 * frontiers by walking up the resulting tree. Both steps rely on the post-order list having the
 * entry last.
 */
#include "shader_recompiler/ir/dominators.h"

namespace Shader::IR {

namespace {

// Finds the nearest common dominator. A dominator has a higher post-order number than the blocks
// below it, so the lower side climbs. In a diamond with entry 3, arms 2 and 1, both arms climb to
// 3.
Block* Intersect(Block* f1, Block* f2) {
    while (f1 != f2) {
        while (f1->PostOrderNumber() < f2->PostOrderNumber())
            f1 = f1->ImmediateDominator();
        while (f2->PostOrderNumber() < f1->PostOrderNumber())
            f2 = f2->ImmediateDominator();
    }
    return f1;
}

}  // namespace

void ComputeDominators(std::span<Block* const> post_order) {
    if (post_order.empty())
        return;
    Block* const entry = post_order.back();
    entry->SetImmediateDominator(entry);
    if (post_order.size() == 1)
        return;
    bool changed = true;
    while (changed) {
        changed = false;
        // Starts below the entry and runs backwards, giving reverse post-order: with four blocks,
        // i is 2, 1, 0.
        for (size_t i = post_order.size() - 1; i-- > 0;) {
            Block* const block = post_order[i];
            Block* new_idom = nullptr;
            for (Block* const pred : block->ImmPredecessors()) {
                // Not processed yet, as with a back edge on the first pass; a later pass takes it
                // in.
                if (pred->ImmediateDominator() == nullptr)
                    continue;
                new_idom = new_idom == nullptr ? pred : Intersect(new_idom, pred);
            }
            if (block->ImmediateDominator() != new_idom) {
                block->SetImmediateDominator(new_idom);
                changed = true;
            }
        }
    }
}

void ComputeDominanceFrontiers(std::span<Block* const> post_order) {
    for (Block* const block : post_order) {
        if (block->ImmPredecessors().size() < 2)
            continue;
        for (Block* const pred : block->ImmPredecessors()) {
            // A predecessor that the entry does not reach has no dominator chain to walk.
            Block* runner = pred;
            // Each runner dominates the predecessor but does not strictly dominate the block,
            // which puts the block in its frontier.
            while (runner != nullptr && runner != block->ImmediateDominator()) {
                runner->DominanceFrontier().push_back(block);
                runner = runner->ImmediateDominator();
            }
        }
    }
}

}  // namespace Shader::IR
