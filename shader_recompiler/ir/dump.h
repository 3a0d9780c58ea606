// Text forms of blocks and syntax-list nodes, for the shader dumps and for tests.
#pragma once

#include <map>
#include <string>

#include "shader_recompiler/ir/abstract_syntax_list.h"
#include "shader_recompiler/ir/basic_block.h"

namespace Shader::IR {

using BlockNumbers = std::map<const Block*, size_t>;
using InstNumbers = std::map<const Inst*, size_t>;

// Numbers the blocks by their first position in `blocks`.
BlockNumbers NumberBlocks(const BlockList& blocks);

// One block's text; extends the instruction numbering as it meets instructions.
std::string DumpBlock(const Block& block, const BlockNumbers& block_numbers, InstNumbers& inst_numbers,
                      size_t& next_inst_number);

// One node's line, without the line break.
std::string DumpASLNode(const AbstractSyntaxNode& node, const BlockNumbers& block_numbers,
                        const InstNumbers& inst_numbers);

struct Program;
// The whole program text and the syntax-list text, as DumpProgram writes them.
std::string DumpProgramText(const Program& program, InstNumbers& inst_numbers);
std::string DumpSyntaxListText(const Program& program, const InstNumbers& inst_numbers);

}  // namespace Shader::IR
