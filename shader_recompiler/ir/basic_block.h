// A basic block of the IR: its instruction list, control-flow edges, register definition table and dominance data.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>

#include <boost/container/small_vector.hpp>
#include <boost/intrusive/list.hpp>

#include "shader_recompiler/ir/object_pool.h"
#include "shader_recompiler/ir/value.h"

namespace Shader::Gcn {
struct Block;
}

namespace Shader::IR {

class Block {
public:
    using InstructionList = boost::intrusive::list<Inst, boost::intrusive::constant_time_size<true>>;
    using iterator = InstructionList::iterator;
    using const_iterator = InstructionList::const_iterator;
    using BlockList = boost::container::small_vector<Block*, 2>;

    explicit Block(Common::ObjectPool<Inst>& inst_pool);
    ~Block();

    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    // Creates an instruction before `position`; the argument count must be the opcode's.
    iterator PrependNewInst(iterator position, Opcode op, std::initializer_list<Value> args = {},
                            uint32_t flags = 0);
    iterator PrependNewInst(iterator position, Opcode op, std::span<const Value> args, uint32_t flags = 0);
    // A copy of `base` (arguments registered as uses) before `position`.
    iterator PrependNewInst(iterator position, const Inst& base);
    void AppendNewInst(Opcode op, std::initializer_list<Value> args);

    // Adds the edge this -> successor; an edge may be added once.
    void AddBranch(Block* successor);

    InstructionList& Instructions() noexcept {
        return instructions;
    }
    const InstructionList& Instructions() const noexcept {
        return instructions;
    }
    iterator begin() noexcept {
        return instructions.begin();
    }
    iterator end() noexcept {
        return instructions.end();
    }
    const_iterator begin() const noexcept {
        return instructions.begin();
    }
    const_iterator end() const noexcept {
        return instructions.end();
    }
    bool empty() const noexcept {
        return instructions.empty();
    }
    size_t size() const noexcept {
        return instructions.size();
    }
    Inst& front() noexcept {
        return instructions.front();
    }
    Inst& back() noexcept {
        return instructions.back();
    }

    BlockList& ImmPredecessors() noexcept {
        return predecessors;
    }
    const BlockList& ImmPredecessors() const noexcept {
        return predecessors;
    }
    BlockList& ImmSuccessors() noexcept {
        return successors;
    }
    const BlockList& ImmSuccessors() const noexcept {
        return successors;
    }

    // The register definition table of SSA construction, all empty until the first definition: its storage is
    // made then, so that the many blocks structuring adds, which define no register, take no room for it.
    const Value& RegDef(size_t slot) const noexcept {
        static const Value empty{};
        return reg_defs ? (*reg_defs)[slot] : empty;
    }
    void SetRegDef(size_t slot, const Value& value) {
        if (!reg_defs)
            reg_defs = std::make_unique<std::array<Value, kNumRegDefSlots>>();
        (*reg_defs)[slot] = value;
    }
    void ClearRegDefs() noexcept {
        reg_defs.reset();
    }

    Block* ImmediateDominator() const noexcept {
        return idom;
    }
    void SetImmediateDominator(Block* block) noexcept {
        idom = block;
    }
    BlockList& DominanceFrontier() noexcept {
        return dominance_frontier;
    }
    const BlockList& DominanceFrontier() const noexcept {
        return dominance_frontier;
    }
    uint32_t PostOrderNumber() const noexcept {
        return post_order_number;
    }
    void SetPostOrderNumber(uint32_t number) noexcept {
        post_order_number = number;
    }

    Gcn::Block* GcnBlock() const noexcept {
        return gcn_block;
    }
    void SetGcnBlock(Gcn::Block* block) noexcept {
        gcn_block = block;
    }
    const Value& BranchCondition() const noexcept {
        return branch_condition;
    }
    void SetBranchCondition(const Value& condition) noexcept {
        branch_condition = condition;
    }
    uint32_t Definition() const noexcept {
        return definition;
    }
    void SetDefinition(uint32_t id) noexcept {
        definition = id;
    }

private:
    // Room for the arguments of an opcode that Inst::NeedsTail.
    [[gnu::noinline]] ArgTail* NewTail();

    std::unique_ptr<std::array<Value, kNumRegDefSlots>> reg_defs;
    Gcn::Block* gcn_block{nullptr};
    Value branch_condition{};
    Common::ObjectPool<Inst>* inst_pool;
    InstructionList instructions;
    Block* idom{nullptr};
    BlockList dominance_frontier;
    uint32_t post_order_number{0};
    BlockList predecessors;
    BlockList successors;
    uint32_t definition{0};
};

using BlockList = std::vector<Block*>;

}  // namespace Shader::IR
