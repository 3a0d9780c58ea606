// Dominator tree and dominance frontiers over a post-order block list (entry last).
#pragma once

#include <span>

#include "shader_recompiler/ir/basic_block.h"

namespace Shader::IR {

// Sets the immediate dominator of every block reachable in the list; the entry dominates itself. Expects every
// idom to be null on entry and post-order numbers to be set.
void ComputeDominators(std::span<Block* const> post_order);

// Appends to the dominance frontiers; requires the dominators.
void ComputeDominanceFrontiers(std::span<Block* const> post_order);

}  // namespace Shader::IR
