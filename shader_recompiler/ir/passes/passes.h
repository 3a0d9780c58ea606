// The optimisation and lowering passes over the shader IR. Each pass rewrites the program (or block list) in place.
#pragma once

#include "shader_recompiler/ir/program.h"

namespace Shader::Optimization {

// Replaces every register, flag, goto-variable and virtual-register read by the SSA value that reaches it.
void SsaRewritePass(IR::Program& program);
// Routes values whose definition does not dominate a use through a fresh virtual register.
void SsaRepairPass(IR::Program& program);

// Folds instructions with known results and normalises commutative operations, in one sweep.
void ConstantPropagationPass(IR::BlockList& blocks);
// The rule of one instruction's opcode; `block` is the instruction's block.
void ConstantPropagation(IR::Block& block, IR::Inst& inst);

// Removes every instruction from which no side effect can be reached, and the Void leftovers of other passes.
void DeadCodeEliminationPass(IR::Program& program);
// The part of dead-code removal that is not an optimisation: instructions with neither a result nor an effect (Void
// leftovers, register writes), which the back end has no form for, are taken out, and nothing else.
void RemoveStatementsWithoutEffect(IR::Program& program);

// Sinks a one-argument operation shared by all incoming values of a phi web and merges identical webs.
void PhiSimplificationPass(IR::Program& program);
// Replaces every phi by a register read: its guest register, or a new virtual register set in the predecessors.
void LowerPhisToRegsPass(IR::Program& program);

}  // namespace Shader::Optimization
