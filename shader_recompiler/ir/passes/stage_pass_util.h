// Pieces the stage passes share: safe iteration while rewriting, removal, and the prologue insertion point.
#pragma once

#include <algorithm>
#include <iterator>

#include "common/assert.h"
#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {

// Calls `rewrite` on every instruction of every block; it may remove the instruction it is given.
template <typename Rewrite>
void ForEachInstRewriting(IR::Program& program, Rewrite&& rewrite) {
    for (IR::Block* block : program.blocks) {
        for (auto it = block->begin(); it != block->end();) {
            IR::Inst& inst = *it;
            ++it;
            rewrite(inst);
        }
    }
}

inline void RemoveInst(IR::Inst& inst) {
    inst.Invalidate();
    inst.GetParent()->Instructions().erase(IR::Block::InstructionList::s_iterator_to(inst));
}

// The position after the instruction that follows the entry block's Prologue, which must be there.
inline IR::Block::iterator AfterPrologue(IR::Program& program) {
    IR::Block& entry = *program.blocks.front();
    auto it = std::ranges::find_if(entry,
                                   [](const IR::Inst& inst) { return inst.GetOpcode() == IR::Opcode::Prologue; });
    ASSERT(it != entry.end());
    ++it;
    ASSERT(it != entry.end());
    return std::next(it);
}

}  // namespace Shader::Optimization
