// Phi webs (strongly connected sets of phis) whose incoming values all apply one operation are rewritten to carry
// the operation's input, with the operation applied once after the web; identical webs are then merged.
#include <algorithm>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <tsl/robin_map.h>

#include "shader_recompiler/ir/passes/passes.h"

namespace Shader::Optimization {

// Partitions the phis into strongly connected sets and stores in each phi the number of its set,
// which is also the index into the list of sets. Finding the sets must come first, because the
// later membership tests read that number. Sinking then runs from a worklist and queues a set
// again when a set feeding it has changed. Merging groups the sets by a structure hash, confirms a
// match by full comparison and moves the outside uses to the first set of the pair.
struct CommonOp {
    IR::Opcode opcode = IR::Opcode::Void;
    uint32_t extract_index = 0;
};

// One strongly connected set. The order of phis matters, because hashing, comparing and merging
// pair the members of two sets by position.
struct PhiScc {
    bool in_worklist = false;
    // Set once the outside uses have moved to an equal set. The phis themselves stay in their
    // blocks for dead code removal.
    bool removed = false;
    uint64_t structure_hash = 0;
    boost::container::small_vector<IR::Inst*, 4> phis;

    bool HasCommonOp(CommonOp& op) const;
    void FoldCommonOp(const CommonOp& op);
    std::vector<IR::Inst*> SccUses() const;
    void ComputeStructureHash();
    bool IsSameAs(const PhiScc& other) const;

private:
    bool Contains(const IR::Inst* phi) const {
        // The opcode is tested first because the finder gives numbers to phis only.
        return phi->GetOpcode() == IR::Opcode::Phi && phi->SccNumber() == number();
    }
    uint32_t number() const {
        return phis.front()->SccNumber();
    }
    // Yields phis.size() for a phi that is not a member, so callers establish membership first.
    size_t PositionOf(const IR::Inst* phi) const {
        return static_cast<size_t>(std::ranges::find(phis, phi) - phis.begin());
    }
};

namespace {

using IR::Inst;
using IR::Opcode;
using IR::Value;

bool IsExtractU32(Opcode op) {
    return op == Opcode::CompositeExtractU32x2 || op == Opcode::CompositeExtractU32x3 ||
           op == Opcode::CompositeExtractU32x4;
}

bool IsValueType(IR::Type type) {
    using enum IR::Type;
    constexpr IR::Type values = U1 | U8 | U16 | U32 | U64 | F16 | F32 | F64 | U32x2 | U32x3 | U32x4 | F16x2 |
                                F16x3 | F16x4 | F32x2 | F32x3 | F32x4 | F64x2 | F64x3 | F64x4;
    // Void is excluded by name, since a type without bits would pass the subset test.
    return type != Void && (type & values) == type;
}

IR::Block::iterator FirstNonPhi(IR::Block& block) {
    return std::ranges::find_if(block, [](const Inst& inst) { return inst.GetOpcode() != Opcode::Phi; });
}

}  // namespace

// On true, op describes the operation that every incoming value from outside the set applies; on
// false its content means nothing.
bool PhiScc::HasCommonOp(CommonOp& op) const {
    op = CommonOp{};
    for (const Inst* const phi : phis) {
        for (size_t i = 0; i < phi->NumArgs(); ++i) {
            const Value arg = phi->Arg(i);
            // An immediate has no instruction whose input the phi could carry instead.
            if (arg.IsImmediate())
                return false;
            const Inst* const def = arg.InstRef();
            if (def->GetOpcode() == Opcode::Phi) {
                // A phi of another set hides what computed it. If sinking in that set later puts
                // an operation in between, SinkCommonOps queues this set again.
                if (def->SccNumber() != phi->SccNumber())
                    return false;
                continue;
            }
            // An incoming value computed from the web itself would be rebuilt from the web's old value once
            // the web carries the operation's input; such webs are left alone.
            const Value input = def->Arg(0);
            if (!input.IsImmediate() && input.InstRef()->GetOpcode() == Opcode::Phi &&
                input.InstRef()->SccNumber() == phi->SccNumber())
                return false;
            if (op.opcode == Opcode::Void) {
                op.opcode = def->GetOpcode();
                // Extracts are the one case with a second operand, and it must be the same
                // constant throughout: extract(a, 1) and extract(b, 1) become extract(phi(a, b),
                // 1).
                if (IsExtractU32(op.opcode)) {
                    if (!def->Arg(1).IsImmediate())
                        return false;
                    op.extract_index = def->Arg(1).U32();
                } else if (IR::NumArgsOf(op.opcode) != 1 || op.opcode == Opcode::InverseBallot) {
                    return false;
                }
                // Sinking must neither repeat a side effect (the incoming instructions stay) nor make a phi of
                // operands that are not values, such as the register that GetUserData names.
                if (def->MayHaveSideEffects() || !IsValueType(IR::ArgTypeOf(op.opcode, 0)))
                    return false;
                continue;
            }
            if (def->GetOpcode() != op.opcode)
                return false;
            if (IsExtractU32(op.opcode) &&
                (!def->Arg(1).IsImmediate() || def->Arg(1).U32() != op.extract_index))
                return false;
        }
    }
    // No operation is found only if all operands are phis of the set itself; a set is required to
    // have an entry value from outside.
    ASSERT(op.opcode != Opcode::Void);
    return true;
}

// Requires that HasCommonOp has just returned true with this op. Then an operand that is not a phi
// is the operation itself, and a phi operand belongs to this set and changes type along with it.
void PhiScc::FoldCommonOp(const CommonOp& op) {
    const IR::Type input_type = IR::ArgTypeOf(op.opcode, 0);
    for (Inst* const phi : phis) {
        for (size_t i = 0; i < phi->NumArgs(); ++i) {
            const Value arg = phi->Arg(i);
            if (arg.InstRef()->GetOpcode() != Opcode::Phi)
                phi->SetArg(i, arg.InstRef()->Arg(0));
        }
        // The phi now holds the operation's input instead of the register's value. With the old
        // tag, LowerPhisToRegsPass would read the guest register back in its place.
        phi->SetRegTag(IR::RegTag{IR::RegType::None, 0, 0});
        phi->SetFlags(static_cast<uint64_t>(input_type));
        Inst* sunk = nullptr;
        const auto& uses = phi->Uses();
        for (auto it = uses.begin(); it != uses.end();) {
            // The use is copied and the iterator advanced first, because SetArg below takes this
            // use out of the list being walked.
            const IR::Use use = *it++;
            if (Contains(use.user))
                continue;
            // Emitted at most once per phi, and only if something outside the set uses it. It goes
            // before the first non-phi, hence also before what an earlier round sank: for f(g(a))
            // and f(g(b)), round one places f and round two places g ahead of it.
            if (sunk == nullptr) {
                IR::Block& block = *phi->GetParent();
                const auto pos = FirstNonPhi(block);
                if (IsExtractU32(op.opcode))
                    sunk = &*block.PrependNewInst(pos, op.opcode, {Value{phi}, Value{op.extract_index}});
                else
                    sunk = &*block.PrependNewInst(pos, op.opcode, {Value{phi}});
            }
            use.user->SetArg(use.operand, Value{sunk});
        }
    }
}

// Collects phis of other sets only. One that uses several members is listed several times, which
// the in_worklist flag absorbs.
std::vector<Inst*> PhiScc::SccUses() const {
    std::vector<Inst*> users;
    for (const Inst* const phi : phis) {
        for (const IR::Use& use : phi->Uses()) {
            if (use.user->GetOpcode() == Opcode::Phi && !Contains(use.user))
                users.push_back(use.user);
        }
    }
    return users;
}

// The hash is coarse on purpose: it does not tell one outside instruction from another, nor one
// outside phi from another. Redirecting an operand to an equal phi during merging therefore leaves
// it valid, and it need not be computed again.
void PhiScc::ComputeStructureHash() {
    const auto combine = [](uint64_t h, uint64_t v) { return h ^ (v + 0x9E3779B9ull + (h << 12) + (h >> 4)); };
    uint64_t h = phis.size() + 0x9E3779B9ull;
    for (const Inst* const phi : phis) {
        h = combine(h, reinterpret_cast<uintptr_t>(phi->GetParent()));
        for (size_t i = 0; i < phi->NumArgs(); ++i) {
            const Value arg = phi->Arg(i);
            h = combine(h, arg.IsImmediate() ? 1 : 0);
            if (arg.IsImmediate()) {
                h = combine(h, arg.Hash());
            } else if (!arg.IsPhi()) {
                h = combine(h, 0);
            } else {
                const bool inside = Contains(arg.InstRef());
                h = combine(h, inside ? 1 : 0);
                if (inside)
                    h = combine(h, PositionOf(arg.InstRef()));
            }
        }
    }
    structure_hash = h;
}

// Members are paired by position, so equal sets whose phis are stored in a different order are not
// recognised as equal.
bool PhiScc::IsSameAs(const PhiScc& other) const {
    if (phis.size() != other.phis.size())
        return false;
    for (size_t k = 0; k < phis.size(); ++k) {
        const Inst* const a = phis[k];
        const Inst* const b = other.phis[k];
        if (a->GetParent() != b->GetParent() || a->NumArgs() != b->NumArgs())
            return false;
        for (size_t i = 0; i < a->NumArgs(); ++i) {
            const Value x = a->Arg(i);
            const Value y = b->Arg(i);
            if (x.IsImmediate() != y.IsImmediate())
                return false;
            if (x.IsImmediate()) {
                // The values themselves, not their hashes: different immediates may share a hash.
                if (x != y)
                    return false;
                continue;
            }
            const Inst* const xi = x.InstRef();
            const Inst* const yi = y.InstRef();
            if (xi->GetOpcode() != yi->GetOpcode())
                return false;
            if (xi->GetOpcode() != Opcode::Phi) {
                // Two separate instructions count as different even if they compute the same
                // result, which is one reason to sink common operations first.
                if (xi != yi)
                    return false;
                continue;
            }
            if (xi->Flags() != yi->Flags())
                return false;
            const bool x_inside = Contains(xi);
            const bool y_inside = other.Contains(yi);
            if (x_inside != y_inside)
                return false;
            // Inside the sets the phis must correspond by position; outside, both sides must use
            // the very same phi. Sets that differ only in equal but still unmerged operand phis
            // match after those are merged.
            if (x_inside ? PositionOf(xi) != other.PositionOf(yi) : xi != yi)
                return false;
        }
    }
    return true;
}

namespace {

// Tarjan's strongly connected components over the phi graph, with explicit frames instead of recursion.
class PhiSccFinder {
public:
    explicit PhiSccFinder(const std::vector<Inst*>& roots) {
        node_info.reserve(roots.size());
        for (Inst* const phi : roots) {
            if (!node_info.contains(phi))
                StrongConnect(phi);
        }
        // Numbers are given out after the search, when the position of each set in sccs is final.
        for (size_t n = 0; n < sccs.size(); ++n) {
            for (Inst* const phi : sccs[n].phis)
                phi->SetSccNumber(static_cast<uint32_t>(n));
        }
    }

    std::vector<PhiScc> sccs;

private:
    // index is the order of first visit; low_link is the lowest index found reachable so far among
    // phis still on the stack.
    struct NodeInfo {
        uint32_t index = 0xFFFFFFFF;
        uint32_t low_link = 0;
        bool on_stack = false;
    };
    struct Frame {
        Inst* phi;
        size_t next_operand;
    };

    void Visit(Inst* phi) {
        NodeInfo& info = node_info[phi];
        info.index = next_index;
        info.low_link = next_index;
        info.on_stack = true;
        ++next_index;
        stack.push_back(phi);
    }

    void StrongConnect(Inst* root) {
        boost::container::small_vector<Frame, 8> frames;
        Visit(root);
        frames.push_back({root, 0});
        while (!frames.empty()) {
            Frame& frame = frames.back();
            // Copied out of the frame, because a push onto frames may move its storage and leave
            // the reference dangling.
            Inst* const phi = frame.phi;
            bool descended = false;
            while (frame.next_operand < phi->NumArgs()) {
                // Advancing before the descent lets the frame resume at the following operand.
                const Value arg = phi->Arg(frame.next_operand++);
                if (!arg.IsPhi())
                    continue;
                Inst* const w = arg.InstRef();
                const auto it = node_info.find(w);
                if (it == node_info.end()) {
                    Visit(w);
                    frames.push_back({w, 0});
                    descended = true;
                    break;
                }
                // A phi that has left the stack belongs to a finished set and must not lower the
                // link.
                if (it->second.on_stack)
                    node_info[phi].low_link = std::min(node_info[phi].low_link, it->second.index);
            }
            if (descended)
                continue;
            NodeInfo& info = node_info[phi];
            // This phi is the first visited of its set, so everything above it on the stack
            // belongs with it. If A (index 0) uses B (index 1) and B uses A, B's link drops to 0,
            // only A passes this test, and the set is stored as B, A.
            if (info.low_link == info.index) {
                PhiScc& scc = sccs.emplace_back();
                Inst* popped;
                do {
                    popped = stack.back();
                    stack.pop_back();
                    node_info[popped].on_stack = false;
                    scc.phis.push_back(popped);
                } while (popped != phi);
            }
            const uint32_t low_link = info.low_link;
            frames.pop_back();
            // The caller's frame takes over the link here, where a recursive version would do so
            // after its call returns.
            if (!frames.empty()) {
                NodeInfo& parent = node_info[frames.back().phi];
                parent.low_link = std::min(parent.low_link, low_link);
            }
        }
    }

    tsl::robin_map<Inst*, NodeInfo> node_info;
    boost::container::small_vector<Inst*, 4> stack;
    uint32_t next_index = 0;
};

void SinkCommonOps(std::vector<PhiScc>& sccs) {
    std::vector<uint32_t> worklist;
    for (uint32_t n = 0; n < sccs.size(); ++n) {
        worklist.push_back(n);
        sccs[n].in_worklist = true;
    }
    while (!worklist.empty()) {
        PhiScc& scc = sccs[worklist.back()];
        worklist.pop_back();
        scc.in_worklist = false;
        CommonOp op;
        if (!scc.HasCommonOp(op))
            continue;
        // Gathered before folding, since afterwards these phis use the sunk operation and no
        // longer the phis of this set.
        const std::vector<Inst*> users = scc.SccUses();
        // Repeats to peel nested operations one layer at a time.
        do {
            scc.FoldCommonOp(op);
        } while (scc.HasCommonOp(op));
        for (Inst* const user : users) {
            PhiScc& user_scc = sccs[user->SccNumber()];
            if (!user_scc.in_worklist) {
                user_scc.in_worklist = true;
                worklist.push_back(user->SccNumber());
            }
        }
    }
}

// Cheap instructions that a merge may have made identical within one block are shared.
void ShareDuplicates(IR::Block& block) {
    boost::container::small_vector<Inst*, 8> kept;
    for (auto it = FirstNonPhi(block); it != block.end(); ++it) {
        Inst& inst = *it;
        const Opcode op = inst.GetOpcode();
        if (op != Opcode::BitCastU32F32 && op != Opcode::BitCastF32U32 && op != Opcode::UnpackUint2x32 &&
            op != Opcode::Ballot)
            continue;
        // Only earlier instructions of the same block are candidates, so the kept one is already
        // defined wherever the later one was used.
        const auto same = std::ranges::find_if(kept, [&](const Inst* k) {
            if (k->GetOpcode() != op)
                return false;
            for (size_t i = 0; i < inst.NumArgs(); ++i)
                if (k->Arg(i) != inst.Arg(i))
                    return false;
            return true;
        });
        if (same != kept.end())
            inst.ReplaceUsesWith(Value{*same});
        else
            kept.push_back(&inst);
    }
}

struct SccGroup {
    boost::container::small_vector<uint32_t, 4> members;
    bool queued = false;
};

void DeduplicateSccs(std::vector<PhiScc>& sccs) {
    tsl::robin_map<uint64_t, SccGroup> groups;
    for (uint32_t n = 0; n < sccs.size(); ++n) {
        sccs[n].ComputeStructureHash();
        groups[sccs[n].structure_hash].members.push_back(n);
    }
    std::vector<uint64_t> queue;
    for (auto it = groups.begin(); it != groups.end(); ++it) {
        if (it->second.members.size() >= 2) {
            // Iterators of this map give read-only access through the arrow, so the change has to
            // go through value().
            it.value().queued = true;
            queue.push_back(it->first);
        }
    }
    while (!queue.empty()) {
        const uint64_t key = queue.back();
        queue.pop_back();
        // Cleared before the group is processed, so that a merge below can queue the same group
        // again.
        groups[key].queued = false;
        const auto members = groups[key].members;
        for (size_t e = 0; e < members.size(); ++e) {
            PhiScc& leader = sccs[members[e]];
            if (leader.removed)
                continue;
            for (size_t e2 = e + 1; e2 < members.size(); ++e2) {
                PhiScc& other = sccs[members[e2]];
                if (other.removed || !leader.IsSameAs(other))
                    continue;
                for (size_t k = 0; k < other.phis.size(); ++k) {
                    Inst* const old_phi = other.phis[k];
                    Inst* const new_phi = leader.phis[k];
                    // A snapshot, because SetArg edits the use list of old_phi.
                    const std::vector<IR::Use> uses(old_phi->Uses().begin(), old_phi->Uses().end());
                    for (const IR::Use& use : uses) {
                        Inst* const user = use.user;
                        if (user->GetOpcode() == Opcode::Phi) {
                            // Uses within the replaced set are left alone; they only keep its own
                            // phis linked to each other.
                            if (user->SccNumber() == old_phi->SccNumber())
                                continue;
                            // The user's set may now equal another one. If B1 uses A1 and B2 uses
                            // A2 but they are otherwise alike, they share a group from the start
                            // and match only once A2 has been replaced by A1.
                            SccGroup& group = groups[sccs[user->SccNumber()].structure_hash];
                            if (!group.queued) {
                                group.queued = true;
                                queue.push_back(sccs[user->SccNumber()].structure_hash);
                            }
                        }
                        // Sharing duplicates for an earlier use may have emptied this user in the
                        // meantime.
                        if (user->GetOpcode() == Opcode::Void)
                            continue;
                        user->SetArg(use.operand, Value{new_phi});
                        // Two casts of the merged phis may now have the same operand, so the
                        // user's block is searched at once.
                        ShareDuplicates(*user->GetParent());
                    }
                }
                other.removed = true;
            }
        }
    }
}

}  // namespace

void PhiSimplificationPass(IR::Program& program) {
    std::vector<Inst*> phis;
    for (IR::Block* const block : program.blocks) {
        for (Inst& inst : *block) {
            if (inst.GetOpcode() != Opcode::Phi)
                break;
            phis.push_back(&inst);
        }
    }
    // Sinking precedes merging because it exposes equal sets: two sets fed by separate casts of a
    // and b differ, but once the casts are sunk both carry a and b.
    PhiSccFinder finder{phis};
    SinkCommonOps(finder.sccs);
    DeduplicateSccs(finder.sccs);
}

}  // namespace Shader::Optimization
