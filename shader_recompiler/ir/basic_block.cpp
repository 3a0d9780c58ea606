/*
 * Creates instructions in the shared pool, links them into a block's list and connects blocks by
 * edges. The pool owns the instructions, while the list is intrusive and only threads through
 * them. An instruction gets its parent block before it is linked, and an edge is recorded at both
 * of its ends.
 */
#include "shader_recompiler/ir/basic_block.h"

#include <algorithm>

namespace Shader::IR {

Block::Block(Common::ObjectPool<Inst>& inst_pool_) : inst_pool{&inst_pool_} {}

ArgTail* Block::NewTail() {
    // In the instruction pool, beside the instruction it serves.
    return inst_pool->CreateCompanion<ArgTail>();
}

Block::~Block() {
    // The instructions belong to the pool; only unlink them.
    instructions.clear();
}

Block::iterator Block::PrependNewInst(iterator position, Opcode op, std::initializer_list<Value> args,
                                      uint32_t flags) {
    return PrependNewInst(position, op, std::span<const Value>(args.begin(), args.size()), flags);
}

Block::iterator Block::PrependNewInst(iterator position, Opcode op, std::span<const Value> args, uint32_t flags) {
    // A phi starts without operands.
    if (args.size() != (op == Opcode::Phi ? 0 : NumArgsOf(op)))
        UNREACHABLE_MSG("Invalid number of arguments {} in {}", args.size(), op);
    // Argument room beyond the instruction itself is allocated only for opcodes that need it; the
    // others get null.
    Inst* const inst = inst_pool->Create(op, flags, args, Inst::NeedsTail(op) ? NewTail() : nullptr);
    if (op == Opcode::Phi)
        inst_pool->ListForDestruction(inst);
    inst->SetParent(this);
    // Inserts before `position`, which stays valid: repeated calls with the same position leave
    // the instructions in call order.
    return instructions.insert(position, *inst);
}

Block::iterator Block::PrependNewInst(iterator position, const Inst& base) {
    Inst* const inst = inst_pool->Create(base, Inst::NeedsTail(base.GetOpcode()) ? NewTail() : nullptr);
    inst->SetParent(this);
    return instructions.insert(position, *inst);
}

void Block::AppendNewInst(Opcode op, std::initializer_list<Value> args) {
    PrependNewInst(end(), op, args);
}

// Both checks run before either list changes. A branch whose two targets are the same block must
// therefore add its edge once.
void Block::AddBranch(Block* successor) {
    if (std::ranges::find(successors, successor) != successors.end())
        UNREACHABLE_MSG("Successor already inserted");
    if (std::ranges::find(successor->predecessors, this) != successor->predecessors.end())
        UNREACHABLE_MSG("Predecessor already inserted");
    successors.push_back(successor);
    successor->predecessors.push_back(this);
}

}  // namespace Shader::IR
