// The control-flow graph of one shader: basic blocks cut at branches and branch targets, computed jumps of the
// S_GETPC_B64 ... S_SETPC_B64 pattern resolved, and execution-mask scopes split into blocks of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/intrusive/set.hpp>

#include "shader_recompiler/frontend/instruction.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/object_pool.h"

namespace Shader::IR {
class Block;
}

namespace Shader::Gcn {

enum class EndClass : std::uint32_t {
    Branch = 0,  // continues to its successors
    Exit = 1,    // ends the program with S_ENDPGM
};

using BlockHook = boost::intrusive::set_base_hook<boost::intrusive::link_mode<boost::intrusive::normal_link>>;

struct Block : BlockHook {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    std::uint32_t begin_index = 0;
    std::uint32_t end_index = 0;
    std::uint32_t num_predecessors = 0;
    IR::Condition cond = IR::Condition::False;
    GcnInst end_inst{};
    EndClass end_class = EndClass::Branch;
    Block* branch_true = nullptr;
    Block* branch_false = nullptr;
    IR::Block* ir_block = nullptr;
    bool is_dummy = false;
};

struct BlockBegin {
    using type = std::uint32_t;
    std::uint32_t operator()(const Block& block) const { return block.begin; }
};

using BlockSet = boost::intrusive::set<Block, boost::intrusive::key_of_value<BlockBegin>>;

// The target of the S_SETPC_B64 at index, when the three instructions before it follow the S_GETPC_B64 and
// S_ADD_U32/S_SUB_U32 pattern.
std::optional<std::uint32_t> ResolveSetPcTarget(std::span<const GcnInst> insts, std::uint32_t index,
                                                std::span<const std::uint32_t> index_to_pc);

class CFG {
public:
    // The pool and the instructions must outlive the graph.
    CFG(Common::ObjectPool<Block>& block_pool, std::span<const GcnInst> insts);
    CFG(const CFG&) = delete;
    CFG& operator=(const CFG&) = delete;

    // Index of the first instruction at or after offset; the instruction count + 1 past the end.
    std::uint32_t GetIndex(std::uint32_t offset) const;

    // A Graphviz description of the graph, for debugging.
    std::string Dot() const;

    Common::ObjectPool<Block>& block_pool;
    std::span<const GcnInst> inst_list;
    std::vector<std::uint32_t> index_to_pc;
    boost::container::small_vector<std::uint32_t, 16> labels;
    BlockSet blocks;

private:
    void EmitLabels();
    void EmitBlocks();
    void LinkBlocks();
    void SplitDivergenceScopes();
    void RemoveUnreachableBlocks();

    void AddLabel(std::uint32_t label);
    // Checks that a branch target is an instruction boundary of the code (its end included).
    void CheckTarget(std::uint32_t target, std::uint32_t pc) const;
    std::uint32_t SetPcTarget(std::uint32_t index, std::uint32_t pc) const;
    Block* BlockAt(std::uint32_t begin);
    // Splits the guarded part of first_candidate..last_candidate out of block; false when nothing is guarded.
    bool SplitScope(Block& block, std::uint32_t first_candidate, std::uint32_t last_candidate);
};

}  // namespace Shader::Gcn
