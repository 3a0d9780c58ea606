// GCN keeps per-lane conditions as 64-bit lane masks and combines them with 64-bit bit operations. Rewriting
// that mask arithmetic as per-lane boolean arithmetic removes most conversions of masks back into conditions.
#include <vector>

#include <boost/container/small_vector.hpp>
#include <tsl/robin_map.h>

#include "shader_recompiler/ir/passes/lane_passes.h"

namespace Shader::Optimization {
namespace {

using IR::Opcode;

// These opcodes give the same result whenever their arguments match and the block is the same, so
// a later duplicate can take the earlier result. Phi is not among them, so equal opcodes here also
// mean equal argument counts, which SameOperation relies on.
bool IsMergeable(Opcode op) {
    return op == Opcode::BitCastU32F32 || op == Opcode::BitCastF32U32 || op == Opcode::UnpackUint2x32 ||
           op == Opcode::Ballot;
}

bool SameOperation(const IR::Inst& a, const IR::Inst& b) {
    if (a.GetOpcode() != b.GetOpcode())
        return false;
    for (size_t i = 0; i < a.NumArgs(); ++i)
        if (a.Arg(i) != b.Arg(i))
            return false;
    return true;
}

// The instructions seen so far, found by their operation within their block: a hash of the opcode and arguments
// leads to the few that may match, in the order they were seen. One table serves every block of a program.
class SeenOperations {
public:
    // The hash ignores the block and may collide, so a hit counts only after the parent block and
    // the full operation have been compared. An equal operation in another block is passed over,
    // because it need not have run before `inst`.
    IR::Inst* Find(const IR::Inst& inst) const {
        const auto it = chains.find(Hash(inst));
        if (it == chains.end())
            return nullptr;
        for (uint32_t i = it->second.first; i != kEnd; i = entries[i].next) {
            IR::Inst* const candidate = entries[i].inst;
            if (candidate->GetParent() == inst.GetParent() && SameOperation(*candidate, inst))
                return candidate;
        }
        return nullptr;
    }
    // Appends to the tail of the chain, so Find meets the oldest match first. If entries 0, 3 and
    // 7 share a hash, the chain holds first = 0 and last = 7, with the links 0 to 3 to 7 and kEnd
    // after 7.
    void Add(IR::Inst& inst) {
        const uint32_t index = static_cast<uint32_t>(entries.size());
        entries.push_back({&inst, kEnd});
        const auto [it, inserted] = chains.try_emplace(Hash(inst), Chain{index, index});
        if (!inserted) {
            entries[it->second.last].next = index;
            // A robin_map iterator gives only const access through `->`; changing the mapped chain
            // needs value().
            it.value().last = index;
        }
    }

private:
    static constexpr uint32_t kEnd = ~uint32_t{0};
    struct Entry {
        IR::Inst* inst;
        uint32_t next;
    };
    struct Chain {
        uint32_t first;
        uint32_t last;
    };

    static uint64_t Hash(const IR::Inst& inst) {
        uint64_t hash = static_cast<uint64_t>(inst.GetOpcode());
        for (size_t i = 0; i < inst.NumArgs(); ++i)
            hash = hash * 0x9e3779b97f4a7c15ull ^ inst.Arg(i).Hash();
        return hash;
    }

    // The instructions of one hash, in the order they were seen, linked through `entries`.
    tsl::robin_map<uint64_t, Chain> chains;
    std::vector<Entry> entries;
};

// One forward walk is enough for dependent duplicates: once the second of two equal Ballots is
// replaced by the first, the UnpackUint2x32 of each has the same argument and the later one merges
// too.
void MergeDuplicates(IR::Block& block, SeenOperations& seen) {
    for (IR::Inst& inst : block) {
        if (inst.GetOpcode() == Opcode::Phi || !IsMergeable(inst.GetOpcode()))
            continue;
        if (IR::Inst* same = seen.Find(inst))
            inst.ReplaceUsesWith(IR::Value{same});
        else
            seen.Add(inst);
    }
}

// The widths must agree: two words taken from a four-word composite come from
// CompositeExtractU32x4, so a CompositeConstructU32x2 of them is not mistaken for the whole
// composite.
Opcode ExtractOf(Opcode construct) {
    switch (construct) {
    case Opcode::CompositeConstructU32x2:
        return Opcode::CompositeExtractU32x2;
    case Opcode::CompositeConstructU32x3:
        return Opcode::CompositeExtractU32x3;
    case Opcode::CompositeConstructU32x4:
        return Opcode::CompositeExtractU32x4;
    default:
        return Opcode::Void;
    }
}

// The composite that a construct reassembles from its own extracts in order, or an empty value.
IR::Value ReassembledComposite(const IR::Inst& construct) {
    const Opcode extract = ExtractOf(construct.GetOpcode());
    IR::Value composite;
    for (size_t i = 0; i < construct.NumArgs(); ++i) {
        const IR::Value arg = construct.Arg(i);
        if (arg.IsImmediate() || arg.InstRef()->GetOpcode() != extract)
            return {};
        const IR::Inst& part = *arg.InstRef();
        // Construct(Extract(v, 0), Extract(v, 1)) gives v; with the indices swapped, or computed
        // at run time, the result is not v and the construct stays.
        if (!part.Arg(1).IsImmediate() || part.Arg(1).U32() != i)
            return {};
        if (i == 0)
            composite = part.Arg(0);
        else if (part.Arg(0) != composite)
            return {};
    }
    return composite;
}

void FoldPairs(IR::Block& block, std::vector<IR::Inst*>& worklist) {
    for (IR::Inst& inst : block) {
        switch (inst.GetOpcode()) {
        case Opcode::CompositeConstructU32x2:
        case Opcode::CompositeConstructU32x3:
        case Opcode::CompositeConstructU32x4:
            if (const IR::Value composite = ReassembledComposite(inst); !composite.IsEmpty())
                inst.ReplaceUsesWith(composite);
            break;
        case Opcode::PackUint2x32:
            // Packing the two words just unpacked from a mask gives the mask itself. A construct
            // earlier in the block has already been folded, so a pair that was split and
            // reassembled on the way is seen through here.
            if (!inst.Arg(0).IsImmediate() && inst.Arg(0).InstRef()->GetOpcode() == Opcode::UnpackUint2x32)
                inst.ReplaceUsesWith(inst.Arg(0).InstRef()->Arg(0));
            break;
        case Opcode::InverseBallot:
            worklist.push_back(&inst);
            break;
        default:
            break;
        }
    }
}

// Pushes InverseBallot from a mask down to the operands of that mask until it meets a Ballot or a
// constant. InverseBallot(Ballot(a) & ~Ballot(b)) becomes LogicalAnd(a, LogicalNot(b)): each step
// builds one operation and queues new InverseBallots for its operands.
class Converter {
public:
    std::vector<IR::Inst*> worklist;

    void Run() {
        while (!worklist.empty()) {
            IR::Inst* ib = worklist.back();
            worklist.pop_back();
            // Convert replaces every InverseBallot of a mask at once, so a queued one may already
            // have been dealt with when its turn comes.
            if (ib->GetOpcode() == Opcode::InverseBallot)
                Convert(*ib);
        }
    }

private:
    IR::U1 InverseBallot(IR::IREmitter& ir, const IR::Value& mask) {
        const IR::U1 result = ir.InverseBallot(IR::U64{mask});
        worklist.push_back(result.InstRef());
        return result;
    }

    // Builds the per-lane form of a mask operation beside the mask, so the one result is available
    // wherever the mask is and can serve all its InverseBallots. Operands are only queued, never
    // converted here, which keeps the recursion out of Convert and its map iterator valid.
    IR::Value Build(IR::Inst& mask) {
        IR::IREmitter ir{mask};
        switch (mask.GetOpcode()) {
        case Opcode::SelectU64: {
            const IR::U1 a = InverseBallot(ir, mask.Arg(1));
            const IR::U1 b = InverseBallot(ir, mask.Arg(2));
            return ir.Select(IR::U1{mask.Arg(0)}, a, b);
        }
        case Opcode::BitwiseAnd64:
        case Opcode::BitwiseOr64:
        case Opcode::BitwiseXor64: {
            const IR::U1 a = InverseBallot(ir, mask.Arg(0));
            const IR::U1 b = InverseBallot(ir, mask.Arg(1));
            return mask.GetOpcode() == Opcode::BitwiseAnd64  ? ir.LogicalAnd(a, b)
                   : mask.GetOpcode() == Opcode::BitwiseOr64 ? ir.LogicalOr(a, b)
                                                             : ir.LogicalXor(a, b);
        }
        case Opcode::BitwiseNot64:
            return ir.LogicalNot(InverseBallot(ir, mask.Arg(0)));
        default: {  // Phi
            IR::Block* block = mask.GetParent();
            // Placing the new phi directly before the old one keeps the phis of the block
            // together.
            IR::Inst* phi = &*block->PrependNewInst(IR::Block::InstructionList::s_iterator_to(mask), Opcode::Phi, {},
                                                    static_cast<uint32_t>(IR::Type::U1));
            for (size_t i = 0; i < mask.NumArgs(); ++i) {
                IR::Block* predecessor = mask.PhiBlock(i);
                // A phi operand has to be available at the end of its predecessor, so its
                // InverseBallot is emitted there and not beside the phi.
                IR::IREmitter at_end{*predecessor, predecessor->end()};
                phi->AddPhiOperand(predecessor, InverseBallot(at_end, mask.Arg(i)));
            }
            return IR::Value{phi};
        }
        }
    }

    void Convert(IR::Inst& ib) {
        const IR::Value mask = ib.Arg(0);
        if (mask.IsImmediate()) {
            if (mask.U64() == ~uint64_t{0})
                ib.ReplaceUsesWith(IR::Value{true});
            else if (mask.U64() == 0)
                ib.ReplaceUsesWith(IR::Value{false});
            // Any other constant differs from lane to lane, so its InverseBallot stays.
            return;
        }
        IR::Inst& m = *mask.InstRef();
        switch (m.GetOpcode()) {
        case Opcode::Ballot:
            ib.ReplaceUsesWith(m.Arg(0));
            return;
        case Opcode::UndefU64: {
            IR::Block* block = m.GetParent();
            const auto undef = block->PrependNewInst(IR::Block::InstructionList::s_iterator_to(m), Opcode::UndefU1);
            ib.ReplaceUsesWith(IR::Value{&*undef});
            return;
        }
        case Opcode::BitwiseAnd64:
        case Opcode::BitwiseOr64:
        case Opcode::BitwiseXor64:
        case Opcode::BitwiseNot64:
        case Opcode::SelectU64:
        case Opcode::Phi:
            break;
        default:
            return;
        }
        // Each mask is built once. This also ends loops: a phi that reaches itself through other
        // masks is found here the second time and yields the phi already made.
        auto [it, inserted] = converted.try_emplace(&m);
        if (inserted)
            it.value() = Build(m);
        const IR::Value value = it->second;
        // Gathered after Build, so that an InverseBallot which Build just made of this same mask,
        // as for a phi that is its own operand, is replaced as well. Collecting first keeps the
        // replacements from disturbing the use list during the walk.
        std::vector<IR::Inst*> users;
        for (const IR::Use& use : m.Uses())
            if (use.user->GetOpcode() == Opcode::InverseBallot)
                users.push_back(use.user);
        for (IR::Inst* user : users)
            if (user->GetOpcode() == Opcode::InverseBallot)
                user->ReplaceUsesWith(value);
    }

    tsl::robin_map<const IR::Inst*, IR::Value> converted;
};

}  // namespace

void InverseBallotEliminationPass(IR::Program& program) {
    Converter converter;
    SeenOperations seen;
    for (IR::Block* block : program.blocks) {
        MergeDuplicates(*block, seen);
        FoldPairs(*block, converter.worklist);
    }
    // Runs after every block is folded, since a phi can lead to masks in later blocks.
    converter.Run();
}

}  // namespace Shader::Optimization
