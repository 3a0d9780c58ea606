// Some drivers do not order shared-memory accesses between the invocations of a 64-invocation workgroup without
// explicit barriers; this pass adds them between conflicting accesses and at the merges of divergent flow.
#include <unordered_set>

#include "common/assert.h"
#include "shader_recompiler/ir/passes/lane_passes.h"
#include "shader_recompiler/ir/passes/operand_search.h"
#include "shader_recompiler/ir/passes/shared_memory_util.h"

namespace Shader::Optimization {
namespace {

using IR::Opcode;
using Node = IR::AbstractSyntaxNode;

// Applies to compute shaders whose workgroup and profile match, and walks the structured syntax
// list twice. The first walk collects the merge blocks of loops that invocations may leave at
// different times; the second counts the open divergent constructs and uses that count to decide
// where a barrier may go. Blocks met at count zero get barriers between conflicting accesses, and
// the merge of an outermost divergent construct gets one behind its phis.
IR::Block::iterator FirstNonPhi(IR::Block& block) {
    auto it = block.begin();
    while (it != block.end() && it->GetOpcode() == Opcode::Phi)
        ++it;
    return it;
}

void BarrierAtStart(IR::Block& block) {
    IR::IREmitter{block, FirstNonPhi(block)}.Barrier();
}

bool IsSharedLoad(const IR::Inst& inst) {
    const Opcode op = inst.GetOpcode();
    return op == Opcode::LoadSharedU16 || op == Opcode::LoadSharedU32 || op == Opcode::LoadSharedU64;
}

bool IsSharedStore(const IR::Inst& inst) {
    const Opcode op = inst.GetOpcode();
    if (op == Opcode::WriteSharedU16 || op == Opcode::WriteSharedU32 || op == Opcode::WriteSharedU64)
        return true;
    // An atomic counts as a store, so a load before or after it conflicts; with flag bit 0 set it
    // counts as neither.
    return IsSharedAtomic(op) && (inst.Flags() & 1) == 0;
}

// The sequence load, load, store, store, load gets a barrier before the first store and before the
// last load; neighbours of the same kind get none between them.
void ProtectBlock(IR::Block& block) {
    enum class State { None, Load, Store } state = State::None;
    bool any_access = false;
    for (auto it = block.begin(); it != block.end(); ++it) {
        const bool load = IsSharedLoad(*it);
        const bool store = IsSharedStore(*it);
        if (!load && !store)
            continue;
        any_access = true;
        if ((load && state == State::Store) || (store && state == State::Load))
            IR::IREmitter{block, it}.Barrier();
        state = load ? State::Load : State::Store;
    }
    if (any_access && !block.empty())
        IR::IREmitter{block, std::prev(block.end())}.Barrier();
}

}  // namespace

bool IsDivergent(const IR::U1& condition) {
    return DependsOn(condition, IsLocalInvocationIdRead);
}

void SharedMemoryBarrierPass(IR::Program& program, const RuntimeInfo& runtime_info, const Profile& profile) {
    if (program.info.hw_stage != HwStage::Compute)
        return;
    const HwComputeRuntimeInfo& cs = runtime_info.cs_info;
    const uint64_t invocations = uint64_t{cs.workgroup_size[0]} * cs.workgroup_size[1] * cs.workgroup_size[2];
    if (cs.cs_shared_memory_size == 0 || invocations != 64 || profile.needs_lds_barriers != 1)
        return;

    // Needed before the main walk, because a Loop node comes ahead of the Break and Repeat nodes
    // that decide its case. A Break counts whatever its condition is.
    std::unordered_set<const IR::Block*> divergent_loop_exits;
    for (const Node& node : program.syntax_list) {
        if (node.type == Node::Type::Break)
            divergent_loop_exits.insert(node.data.break_node.merge);
        else if (node.type == Node::Type::Repeat && IsDivergent(node.data.repeat.cond))
            divergent_loop_exits.insert(node.data.repeat.merge);
    }

    std::unordered_set<const IR::Block*> divergent_merges;
    uint32_t depth = 0;
    for (const Node& node : program.syntax_list) {
        switch (node.type) {
        case Node::Type::If:
            if (IsDivergent(node.data.if_node.cond)) {
                // Tested before the increment, so zero means that no divergent construct encloses
                // this one. A nested merge still lies in divergent flow, where some invocations
                // might not reach the barrier.
                if (depth == 0)
                    BarrierAtStart(*node.data.if_node.merge);
                divergent_merges.insert(node.data.if_node.merge);
                ++depth;
            }
            break;
        case Node::Type::EndIf:
            // A uniform If did not raise the count, so its EndIf must not lower it.
            if (divergent_merges.contains(node.data.end_if.merge))
                --depth;
            break;
        case Node::Type::Loop:
            if (divergent_loop_exits.contains(node.data.loop.merge))
                ++depth;
            break;
        case Node::Type::Repeat:
            if (divergent_loop_exits.contains(node.data.repeat.merge)) {
                ASSERT(depth != 0);
                // One means that only this loop is open, so its merge is back in common flow.
                if (depth == 1) {
                    BarrierAtStart(*node.data.repeat.merge);
                    depth = 0;
                } else {
                    --depth;
                }
            }
            break;
        case Node::Type::Block:
            if (depth == 0)
                ProtectBlock(*node.data.block);
            break;
        default:
            break;
        }
    }
}

}  // namespace Shader::Optimization
