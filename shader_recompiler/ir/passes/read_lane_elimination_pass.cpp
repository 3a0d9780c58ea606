// A read of a constant lane of a register that the shader filled through lane writes is the value written to
// that lane: following the register's history through lane writes and phis removes the cross-lane read.
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/assert.h"
#include "shader_recompiler/ir/passes/lane_passes.h"

namespace Shader::Optimization {
namespace {

using IR::Opcode;
using PhiMap = std::unordered_map<const IR::Inst*, IR::Value>;

// Immediacy is tested before U32() reads the constant. A computed lane gives false here even if it
// would equal the wanted lane at run time, so callers that must not step over such a write check
// HasImmediateLane first.
bool IsLane(const IR::Value& lane, uint32_t wanted) {
    return lane.IsImmediate() && lane.U32() == wanted;
}

// The lane writes of the web must name immediate lanes; a computed lane might be the one read.
bool HasImmediateLane(const IR::Inst& write) {
    return write.Arg(2).IsImmediate();
}

// Whether every path from `start` back through phis ends at a write of lane `lane` or an undefined value.
bool IsResolvableWeb(IR::Inst* start, uint32_t lane) {
    std::deque<IR::Inst*> queue{start};
    // A value is marked when it is queued, so a phi that reaches itself around a loop is not
    // queued again and the search ends.
    std::unordered_set<const IR::Inst*> visited{start};
    while (!queue.empty()) {
        IR::Inst* inst = queue.front();
        queue.pop_front();
        // Writes to other lanes leave the wanted lane alone, so the walk steps over them to the
        // older register value. For lane 2, a write of lane 5 on top of a write of lane 2 stops at
        // the second one, and the switch below accepts it.
        while (inst->GetOpcode() == Opcode::WriteLane) {
            if (!HasImmediateLane(*inst))
                return false;
            if (IsLane(inst->Arg(2), lane))
                break;
            const IR::Value previous = inst->Arg(0);
            if (previous.IsImmediate())
                return false;
            inst = previous.InstRef();
        }
        switch (inst->GetOpcode()) {
        case Opcode::WriteLane:
        case Opcode::UndefU32:
            break;
        case Opcode::Phi:
            for (size_t i = 0; i < inst->NumArgs(); ++i) {
                const IR::Value arg = inst->Arg(i);
                if (!arg.IsImmediate() && visited.insert(arg.InstRef()).second)
                    queue.push_back(arg.InstRef());
            }
            break;
        default:
            // A read-lane inside the web has no per-lane history to rebuild from: the web is left alone.
            return false;
        }
    }
    return true;
}

// Rebuilds the history of one lane as scalar values: a matching write gives its operand, and each
// phi of the register gets a twin phi that merges only this lane. It has no failure result, so
// IsResolvableWeb must have accepted the same start and lane beforehand.
IR::Value GetRealValue(PhiMap& phi_map, IR::Inst* inst, uint32_t lane, std::vector<IR::Inst*>& new_phis) {
    while (inst->GetOpcode() == Opcode::WriteLane) {
        if (IsLane(inst->Arg(2), lane))
            return inst->Arg(1);
        inst = inst->Arg(0).InstRef();
    }
    if (inst->GetOpcode() == Opcode::UndefU32)
        return IR::Value{inst};
    if (inst->GetOpcode() != Opcode::Phi)
        UNREACHABLE_MSG("{} in a lane write history", inst->GetOpcode());
    if (const auto it = phi_map.find(inst); it != phi_map.end())
        return it->second;
    IR::Block* block = inst->GetParent();
    // The twin goes directly before the phi it mirrors, which keeps it among the phis of the same
    // block.
    IR::Inst* phi = &*block->PrependNewInst(IR::Block::InstructionList::s_iterator_to(*inst), Opcode::Phi, {},
                                            static_cast<uint32_t>(IR::Type::U32));
    // The twin is entered in the map before its operands are resolved. In a loop the recursion
    // comes back to the same source phi and must find the twin there, or it would never end.
    phi_map.emplace(inst, IR::Value{phi});
    new_phis.push_back(phi);
    for (size_t i = 0; i < inst->NumArgs(); ++i) {
        const IR::Value arg = inst->Arg(i);
        const IR::Value value = arg.IsImmediate() ? arg : GetRealValue(phi_map, arg.InstRef(), lane, new_phis);
        // Each operand keeps the predecessor block of the source phi's operand, so both phis
        // select along the same edges.
        phi->AddPhiOperand(inst->PhiBlock(i), value);
    }
    return IR::Value{phi};
}

// Collects the phis that may become trivial once `inst` is replaced. It has to run before
// ReplaceUsesWith, while the uses still hang on `inst`; a phi using itself is left out.
void QueuePhiUsers(const IR::Inst& inst, std::vector<IR::Inst*>& worklist) {
    for (const IR::Use& use : inst.Uses())
        if (use.user->GetOpcode() == Opcode::Phi && use.user != &inst)
            worklist.push_back(use.user);
}

// The value a read-lane resolves to, or an empty value when it stays.
IR::Value Resolve(IR::Inst& read, PhiMap& phi_map, std::vector<IR::Inst*>& worklist) {
    const IR::Value lane_arg = read.Arg(1);
    const IR::Value source = read.Arg(0);
    if (!lane_arg.IsImmediate() || source.IsImmediate())
        return {};
    const uint32_t lane = lane_arg.U32();
    IR::Inst* inst = source.InstRef();
    // A straight chain of writes is settled here without building any phi. Only a chain that ends
    // at a phi needs the web check and the recursive rebuild.
    while (inst->GetOpcode() == Opcode::WriteLane) {
        if (!HasImmediateLane(*inst))
            return {};
        if (IsLane(inst->Arg(2), lane))
            return inst->Arg(1);
        if (inst->Arg(0).IsImmediate())
            return {};
        inst = inst->Arg(0).InstRef();
    }
    if (inst->GetOpcode() != Opcode::Phi || !IsResolvableWeb(inst, lane))
        return {};
    std::vector<IR::Inst*> new_phis;
    const IR::Value value = GetRealValue(phi_map, inst, lane, new_phis);
    worklist.insert(worklist.end(), new_phis.begin(), new_phis.end());
    // The map is keyed by the source phi alone, while a twin carries one lane. Without the clear,
    // a later read of lane 1 could be given the twin built for lane 0.
    phi_map.clear();
    return value;
}

// Replaces phis whose operands are all one value or the phi itself by that value. Removing one can
// make another trivial, so its phi users go back on the list until nothing is left.
void RemoveTrivialPhis(std::vector<IR::Inst*>& worklist) {
    while (!worklist.empty()) {
        IR::Inst* phi = worklist.back();
        worklist.pop_back();
        if (phi->GetOpcode() != Opcode::Phi)
            continue;
        IR::Value same;
        bool trivial = true;
        for (size_t i = 0; i < phi->NumArgs(); ++i) {
            const IR::Value arg = phi->Arg(i);
            // Self references do not count as a second value: phi(a, self, a) reduces to a, while
            // phi(a, b) stays.
            if (arg == same || (!arg.IsImmediate() && arg.InstRef() == phi))
                continue;
            if (!same.IsEmpty()) {
                trivial = false;
                break;
            }
            same = arg;
        }
        if (!trivial)
            continue;
        ASSERT_MSG(!same.IsEmpty(), "Phi has no operand besides itself");
        QueuePhiUsers(*phi, worklist);
        phi->ReplaceUsesWith(same);
        phi->GetParent()->Instructions().erase(IR::Block::InstructionList::s_iterator_to(*phi));
    }
}

}  // namespace

void ReadLaneEliminationPass(IR::Program& program) {
    PhiMap phi_map;
    std::vector<IR::Inst*> worklist;
    for (IR::Block* block : program.blocks) {
        for (IR::Inst& inst : *block) {
            if (inst.GetOpcode() != Opcode::ReadLane)
                continue;
            const IR::Value value = Resolve(inst, phi_map, worklist);
            if (value.IsEmpty())
                continue;
            QueuePhiUsers(inst, worklist);
            inst.ReplaceUsesWith(value);
        }
    }
    // Cleanup waits until the walk is over, so no phi is erased while the loops above iterate over
    // a block.
    RemoveTrivialPhis(worklist);
}

}  // namespace Shader::Optimization
