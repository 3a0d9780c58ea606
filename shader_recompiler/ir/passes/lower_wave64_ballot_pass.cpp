// Guest compute waves are 64 lanes wide. On a host whose subgroups are narrower, each 64-lane group spans several
// host subgroups; ballots and read-lanes exchange their parts through a few words of workgroup memory placed
// behind the guest's own. The exchange needs barriers, so only instructions in uniform control flow are lowered.
#include <array>
#include <bit>
#include <unordered_set>
#include <vector>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/ir/passes/lane_passes.h"
#include "shader_recompiler/ir/passes/operand_search.h"

namespace Shader::Optimization {
namespace {

using IR::Opcode;
using Node = IR::AbstractSyntaxNode;

constexpr uint32_t kGuestWave = 64;

bool IsLaneDependent(const IR::Value& condition) {
    return DependsOn(condition, [](const IR::Inst& inst) {
        return inst.GetOpcode() == Opcode::LaneId || IsLocalInvocationIdRead(inst);
    });
}

struct ConditionalScope {
    const IR::Block* merge;
    bool lane_dependent;
};

std::unordered_set<const IR::Block*> FindUniformBlocks(const IR::Program& program) {
    std::unordered_set<const IR::Block*> uniform;
    std::vector<ConditionalScope> scopes;
    std::vector<const IR::Block*> loops;
    uint32_t open_lane_dependent = 0;
    for (const Node& node : program.syntax_list) {
        switch (node.type) {
        case Node::Type::Block:
            if (open_lane_dependent == 0 && loops.empty())
                uniform.insert(node.data.block);
            break;
        case Node::Type::If: {
            const bool dependent = IsLaneDependent(node.data.if_node.cond);
            scopes.push_back({node.data.if_node.merge, dependent});
            open_lane_dependent += dependent ? 1 : 0;
            break;
        }
        case Node::Type::EndIf:
            ASSERT(!scopes.empty() && scopes.back().merge == node.data.end_if.merge);
            open_lane_dependent -= scopes.back().lane_dependent ? 1 : 0;
            scopes.pop_back();
            break;
        case Node::Type::Loop:
            loops.push_back(node.data.loop.merge);
            break;
        case Node::Type::Repeat:
            if (loops.empty() || loops.back() != node.data.repeat.merge)
                return {};
            loops.pop_back();
            break;
        default:
            break;
        }
    }
    if (!scopes.empty() || !loops.empty())
        return {};
    return uniform;
}

bool HasUnpackUser(const IR::Inst& ballot) {
    for (const IR::Use& use : ballot.Uses())
        if (use.user->GetOpcode() == Opcode::UnpackUint2x32)
            return true;
    return false;
}

struct Exchange {
    uint32_t base;       // byte offset of the first slot
    uint32_t lane_bits;  // log2 of the host subgroup size
};

IR::U32 SubgroupSlot(IR::IREmitter& ir, const Exchange& x) {
    const IR::U32 index = ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex, 0);
    const IR::U32 subgroup{ir.ShiftRightLogical(index, ir.Imm32(x.lane_bits))};
    return IR::U32{ir.IAdd(ir.Imm32(x.base), ir.ShiftLeftLogical(subgroup, ir.Imm32(2u)))};
}

// The first slot of this invocation's 64-lane group.
IR::U32 GroupSlot(IR::IREmitter& ir, const Exchange& x) {
    const IR::U32 index = ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex, 0);
    const IR::U32 group{ir.ShiftRightLogical(index, ir.Imm32(6u))};
    const uint32_t group_bytes_log2 = 6 - x.lane_bits + 2;
    return IR::U32{ir.IAdd(ir.Imm32(x.base), ir.ShiftLeftLogical(group, ir.Imm32(group_bytes_log2)))};
}

// The guest lane is the invocation's place in its 64-lane group, whatever the host subgroup is; the written value
// is uniform, so no lane needs another's value.
IR::Value LowerWriteLane(IR::IREmitter& ir, const IR::Inst& inst) {
    const IR::U32 lane{ir.BitwiseAnd(ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex, 0), ir.Imm32(63u))};
    return ir.Select(ir.IEqual(lane, IR::U32{inst.Arg(2)}), inst.Arg(1), inst.Arg(0));
}

IR::Value LowerLtMask(IR::IREmitter& ir, const IR::Inst& inst) {
    const IR::U32 lane{ir.BitwiseAnd(ir.GetAttributeU32(IR::Attribute::LocalInvocationIndex, 0), ir.Imm32(63u))};
    const IR::U64 mask{ir.ISub(ir.ShiftLeftLogical(ir.Imm64(uint64_t{1}), lane), ir.Imm64(uint64_t{1}))};
    return ir.CompositeExtract(ir.UnpackUint2x32(mask), inst.Arg(1).U32() & 1);
}

IR::Value LowerReadLane(IR::IREmitter& ir, const IR::Inst& inst, const Exchange& x) {
    const uint32_t lane = inst.Arg(1).U32() & (kGuestWave - 1);
    const uint32_t host_lane = lane & ((1u << x.lane_bits) - 1);
    ir.WriteShared(32, ir.ReadLane(IR::U32{inst.Arg(0)}, ir.Imm32(host_lane)), SubgroupSlot(ir, x), false);
    ir.Barrier();
    const IR::U32 source{ir.IAdd(GroupSlot(ir, x), ir.Imm32((lane >> x.lane_bits) << 2))};
    const IR::Value result = ir.LoadShared(32, false, source, false);
    ir.Barrier();
    return result;
}

// Every host subgroup stores its part of the ballot; the parts are then joined in lane order.
IR::Value LowerBallot(IR::IREmitter& ir, const IR::Inst& inst, const Exchange& x) {
    const IR::Value host_ballot = ir.UnpackUint2x32(ir.Ballot(IR::U1{inst.Arg(0)}));
    ir.WriteShared(32, ir.CompositeExtract(host_ballot, 0), SubgroupSlot(ir, x), false);
    ir.Barrier();
    const IR::U32 group = GroupSlot(ir, x);
    const uint32_t lanes = 1u << x.lane_bits;
    std::array<IR::U32, 2> words{ir.Imm32(0u), ir.Imm32(0u)};
    for (uint32_t part = 0; part < kGuestWave / lanes; ++part) {
        const uint32_t first_lane = part * lanes;
        const IR::U32 bits{ir.LoadShared(32, false, ir.IAdd(group, ir.Imm32(part * 4)), false)};
        IR::U32& word = words[first_lane / 32];
        // The first part of a word starts it; later parts are shifted into place.
        word = first_lane % 32 == 0 ? bits
                                    : IR::U32{ir.BitwiseOr(word, ir.ShiftLeftLogical(bits, ir.Imm32(first_lane % 32)))};
    }
    const IR::Value result = ir.PackUint2x32(ir.CompositeConstruct(words[0], words[1]));
    ir.Barrier();
    return result;
}

}  // namespace

void LowerWave64BallotPass(IR::Program& program, const RuntimeInfo& runtime_info, const Profile& profile) {
    const uint32_t subgroup = profile.subgroup_size;
    const HwComputeRuntimeInfo& cs = runtime_info.cs_info;
    const uint32_t workgroup = cs.workgroup_size[0] * cs.workgroup_size[1] * cs.workgroup_size[2];
    if (program.info.hw_stage != HwStage::Compute || subgroup == kGuestWave || workgroup <= 32)
        return;
    // A host subgroup wider than a guest wave would merge two waves' lanes; that is not rewritten here.
    if (!std::has_single_bit(subgroup) || subgroup > kGuestWave)
        return;

    const std::unordered_set<const IR::Block*> uniform = FindUniformBlocks(program);
    std::vector<IR::Inst*> selected;
    for (IR::Block* block : program.blocks) {
        for (IR::Inst& inst : *block) {
            const Opcode op = inst.GetOpcode();
            if ((op == Opcode::GetAttributeU32 && inst.Arg(0).Attribute() == IR::Attribute::SubgroupLtMask) ||
                op == Opcode::WriteLane) {
                selected.push_back(&inst);
                continue;
            }
            const bool candidate =
                (op == Opcode::Ballot && HasUnpackUser(inst)) || (op == Opcode::ReadLane && inst.Arg(1).IsImmediate());
            if (!candidate)
                continue;
            if (uniform.contains(block))
                selected.push_back(&inst);
            else
                LOG_WARNING("Render.Recompiler", "{} instruction in non uniform control flow", op);
        }
    }
    const uint32_t guest_size = cs.cs_shared_memory_size;
    const Exchange exchange{(guest_size + 7) & ~7u, static_cast<uint32_t>(std::countr_zero(subgroup))};
    const uint32_t rounded_workgroup = (workgroup + kGuestWave - 1) / kGuestWave * kGuestWave;
    const uint32_t exchange_end = exchange.base + rounded_workgroup / subgroup * 4;
    // The exchange slots lie behind the guest's shared memory; where they would pass the device's limit the
    // pipeline could not be created, so ballots and lane reads stay as they are (lane masks need no slots).
    const bool fits = profile.max_shared_memory_size == 0 || exchange_end <= profile.max_shared_memory_size;
    if (!fits) {
        const auto needs_exchange = [](const IR::Inst* inst) {
            return inst->GetOpcode() == Opcode::ReadLane || inst->GetOpcode() == Opcode::Ballot;
        };
        for (const IR::Inst* inst : selected) {
            if (needs_exchange(inst))
                LOG_WARNING("Render.Recompiler",
                            "{} instruction not lowered for wave64: {} bytes of shared memory exceed the device's {}",
                            inst->GetOpcode(), exchange_end, profile.max_shared_memory_size);
        }
        std::erase_if(selected, needs_exchange);
    }
    if (selected.empty())
        return;
    if (fits)
        program.info.extra_shared_memory = exchange_end - guest_size;

    for (IR::Inst* inst : selected) {
        LOG_INFO("Render.Recompiler", "Lowering {} instruction for wave64", inst->GetOpcode());
        IR::IREmitter ir{*inst};
        IR::Value result;
        switch (inst->GetOpcode()) {
        case Opcode::GetAttributeU32:
            result = LowerLtMask(ir, *inst);
            break;
        case Opcode::WriteLane:
            result = LowerWriteLane(ir, *inst);
            break;
        case Opcode::ReadLane:
            result = LowerReadLane(ir, *inst, exchange);
            break;
        default:
            result = LowerBallot(ir, *inst, exchange);
            break;
        }
        inst->ReplaceUsesWith(result);
    }
}

}  // namespace Shader::Optimization
