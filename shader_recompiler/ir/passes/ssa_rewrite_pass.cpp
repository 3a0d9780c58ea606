// SSA construction from register instructions, after Braun et al.: every merge block without a local definition
// gets a phi at once while the blocks are visited in reverse post order; the phis are completed afterwards and
// the trivial ones removed.
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <tsl/robin_map.h>
#include <tsl/robin_set.h>

#include "shader_recompiler/ir/passes/passes.h"

namespace Shader::Optimization {

namespace {

using IR::Block;
using IR::Inst;
using IR::Opcode;
using IR::RegTag;
using IR::RegType;
using IR::Value;

// Replaces reads of registers and goto variables by the values that reach them. The walk records
// each write as its block's current definition and resolves each read from that record or from the
// predecessors, leaving phis without operands at merges. Once every listed block has been walked,
// the phis get one operand per predecessor, and those that stand for a single value are dissolved.
// The definition table and the phi list are shared by these steps, which therefore have to run in
// this order.
IR::Type TypeOf(const RegTag& tag) {
    switch (tag.reg_type) {
    case RegType::Scc:
    case RegType::Exec:
    case RegType::Goto:
        return IR::Type::U1;
    case RegType::Virtual:
        return static_cast<IR::Type>(tag.value_type);
    case RegType::None:
        break;
    default:
        // Kinds up to M0 other than the flags handled above are 32-bit registers.
        if (static_cast<uint32_t>(tag.reg_type) <= static_cast<uint32_t>(RegType::M0))
            return IR::Type::U32;
        break;
    }
    UNREACHABLE();
}

// The undefined value of a variable, placed before `position`. A virtual register can hold any value type (phis
// and repaired values of every instruction), so types without an undefined opcode are built from an undefined
// value of their own width.
Value MakeUndef(Block& block, Block::iterator position, const RegTag& tag) {
    // Each new instruction goes directly before the position, and a nested call runs before the
    // outer one, so an operand ends up ahead of the instruction that uses it.
    const auto make = [&](Opcode op, std::initializer_list<Value> args = {}) {
        return Value{&*block.PrependNewInst(position, op, args)};
    };
    const IR::Type type = TypeOf(tag);
    switch (type) {
    case IR::Type::U1:
        return make(Opcode::UndefU1);
    case IR::Type::U8:
        return make(Opcode::UndefU8);
    case IR::Type::U16:
        return make(Opcode::UndefU16);
    case IR::Type::U32:
        return make(Opcode::UndefU32);
    case IR::Type::U64:
        return make(Opcode::UndefU64);
    case IR::Type::F32:
        return make(Opcode::UndefF32);
    case IR::Type::U32x2:
        return make(Opcode::UndefU32x2);
    case IR::Type::U32x3:
        return make(Opcode::UndefU32x3);
    case IR::Type::U32x4:
        return make(Opcode::UndefU32x4);
    case IR::Type::F16:
        return make(Opcode::BitCastF16U16, {make(Opcode::UndefU16)});
    case IR::Type::F64:
        return make(Opcode::PackDouble2x32, {make(Opcode::UndefU32x2)});
    case IR::Type::F32x2: {
        const Value f = make(Opcode::UndefF32);
        return make(Opcode::CompositeConstructF32x2, {f, f});
    }
    case IR::Type::F32x3: {
        const Value f = make(Opcode::UndefF32);
        return make(Opcode::CompositeConstructF32x3, {f, f, f});
    }
    case IR::Type::F32x4: {
        const Value f = make(Opcode::UndefF32);
        return make(Opcode::CompositeConstructF32x4, {f, f, f, f});
    }
    default:
        UNREACHABLE_MSG("Unknown virtual reg type {}", type);
    }
}

// The variable an instruction reads or writes, or a tag of kind None for any other instruction.
RegTag TagOf(const Inst& inst) {
    const auto reg = [](RegType kind, uint32_t index = 0) { return RegTag{kind, index, 0}; };
    switch (inst.GetOpcode()) {
    case Opcode::GetScalarRegister:
    case Opcode::SetScalarRegister: {
        const uint32_t index = static_cast<uint32_t>(inst.Arg(0).ScalarReg());
        // DefTable::Slot adds this index to the base of its kind without a check, so an index out
        // of range would reach the slot of another variable.
        ASSERT_MSG(index < IR::kNumScalarRegs, "Scalar register {} out of range", index);
        return reg(RegType::ScalarReg, index);
    }
    case Opcode::GetVectorRegister:
    case Opcode::SetVectorRegister: {
        const uint32_t index = static_cast<uint32_t>(inst.Arg(0).VectorReg());
        ASSERT_MSG(index < IR::kNumVectorRegs, "Vector register {} out of range", index);
        return reg(RegType::VectorReg, index);
    }
    case Opcode::GetVirtualRegister:
    case Opcode::SetVirtualRegister: {
        const IR::VirtualReg vreg = inst.Arg(0).VirtualReg();
        // The type is part of the tag, so one index used with two types makes two separate
        // variables.
        return RegTag{RegType::Virtual, vreg.index, static_cast<uint32_t>(vreg.type)};
    }
    case Opcode::GetGotoVariable:
    case Opcode::SetGotoVariable:
        return reg(RegType::Goto, inst.Arg(0).U32());
    case Opcode::GetScc:
    case Opcode::SetScc:
        return reg(RegType::Scc);
    case Opcode::GetExec:
    case Opcode::SetExec:
        return reg(RegType::Exec);
    case Opcode::GetVccLo:
    case Opcode::SetVccLo:
        return reg(RegType::VccLo);
    case Opcode::GetVccHi:
    case Opcode::SetVccHi:
        return reg(RegType::VccHi);
    case Opcode::GetM0:
    case Opcode::SetM0:
        return reg(RegType::M0);
    default:
        return reg(RegType::None);
    }
}

enum class RegAccess : uint8_t { None, Get, Set };

// Whether an opcode reads or writes a variable: the walk asks for every instruction, most of which do neither.
constexpr std::array<RegAccess, IR::Detail::kNumOpcodes> kRegAccess = [] {
    std::array<RegAccess, IR::Detail::kNumOpcodes> table{};
    constexpr std::pair<Opcode, Opcode> kPairs[] = {
        {Opcode::GetScalarRegister, Opcode::SetScalarRegister}, {Opcode::GetVectorRegister, Opcode::SetVectorRegister},
        {Opcode::GetVirtualRegister, Opcode::SetVirtualRegister}, {Opcode::GetGotoVariable, Opcode::SetGotoVariable},
        {Opcode::GetScc, Opcode::SetScc}, {Opcode::GetExec, Opcode::SetExec}, {Opcode::GetVccLo, Opcode::SetVccLo},
        {Opcode::GetVccHi, Opcode::SetVccHi}, {Opcode::GetM0, Opcode::SetM0},
    };
    // The main walk consults this table before TagOf. A get or set opcode added to TagOf but not
    // listed here would be passed over as an ordinary instruction.
    for (const auto& [get, set] : kPairs) {
        table[static_cast<size_t>(get)] = RegAccess::Get;
        table[static_cast<size_t>(set)] = RegAccess::Set;
    }
    return table;
}();

// The value argument of a set: argument 0 for the flags, argument 1 where argument 0 names the variable.
Value SetValue(const Inst& inst) {
    return IR::NumArgsOf(inst.GetOpcode()) == 1 ? inst.Arg(0) : inst.Arg(1);
}

using BlockDefs = tsl::robin_map<Block*, Value>;

// Holds the current definition of each variable per block. Kinds up to M0 live in slots of the
// block itself; goto and virtual variables, whose indexes have no fixed bound here, go through a
// map from variable to block to value. An empty value means that the block has no definition yet.
class DefTable {
public:
    // The reference points into the block or a map, so it must be copied before the next SetDef,
    // which may move map entries.
    const Value& Def(const RegTag& tag, Block* block) {
        if (IsBlockSlot(tag))
            return block->RegDef(Slot(tag));
        static const Value kNone{};
        BlockDefs& defs = Map(tag);
        const auto it = defs.find(block);
        return it == defs.end() ? kNone : it->second;
    }
    void SetDef(const RegTag& tag, Block* block, const Value& value) {
        if (IsBlockSlot(tag)) {
            block->SetRegDef(Slot(tag), value);
            return;
        }
        Map(tag).insert_or_assign(block, value);
    }

private:
    static bool IsBlockSlot(const RegTag& tag) {
        return static_cast<uint32_t>(tag.reg_type) <= static_cast<uint32_t>(RegType::M0);
    }
    static size_t Slot(const RegTag& tag) {
        return static_cast<uint32_t>(tag.reg_type) + tag.index;
    }
    BlockDefs& Map(const RegTag& tag) {
        switch (tag.reg_type) {
        case RegType::Goto:
            return goto_defs[tag.index];
        case RegType::Virtual:
            // The index fills the low half of the key and the type the high half: index 3 with
            // type value 2 gives 0x0000000200000003.
            return virtual_defs[uint64_t{tag.index} | (uint64_t{tag.value_type} << 32)];
        default:
            UNREACHABLE();
        }
    }

    tsl::robin_map<uint32_t, BlockDefs> goto_defs;
    tsl::robin_map<uint64_t, BlockDefs> virtual_defs;
};

// Carries the state of one run. Reads during the walk may append to the phi list, CompletePhis may
// append more, and RemoveTrivialPhis then empties it.
class Pass {
public:
    void WriteVariable(const RegTag& tag, Block* block, const Value& value) {
        defs.SetDef(tag, block, value);
    }

    Value ReadVariable(const RegTag& tag, Block* block) {
        // Most reads find a definition in their own block.
        if (const Value& def = defs.Def(tag, block); !def.IsEmpty())
            return def;
        return ReadVariableFromPredecessors(tag, block);
    }

    // Must wait until the walk is over, because a loop's back edge comes from a block whose
    // definitions are not known when the loop header is visited.
    void CompletePhis() {
        // Reading a predecessor can create further phis and grow the vector, which would
        // invalidate iterators. The index loop stays valid and completes the new phis as well.
        for (size_t i = 0; i < phis.size(); ++i) {
            Inst* const phi = phis[i];
            Block* const block = phi->GetParent();
            const RegTag tag = phi->GetRegTag();
            for (Block* const pred : block->ImmPredecessors())
                phi->AddPhiOperand(pred, ReadVariable(tag, pred));
        }
    }

    // A phi is trivial if its operands, leaving out itself, are at most one distinct value: phi(x,
    // self, x) becomes x, while phi(x, y) stays.
    void RemoveTrivialPhis() {
        std::vector<Inst*> stack = std::move(phis);
        while (!stack.empty()) {
            Inst* const phi = stack.back();
            stack.pop_back();
            // Several simplified operands can push the same phi, so an entry may have been
            // dissolved since it was pushed.
            if (phi->GetOpcode() != Opcode::Phi)
                continue;
            const Value self{phi};
            Value same;
            bool trivial = true;
            for (size_t i = 0; i < phi->NumArgs(); ++i) {
                const Value op = phi->Arg(i);
                if (op == same || op == self)
                    continue;
                if (!same.IsEmpty()) {
                    trivial = false;
                    break;
                }
                same = op;
            }
            if (!trivial)
                continue;
            Block* const block = phi->GetParent();
            // The phi refers to nothing but itself, so no definition reaches it. The undefined
            // value goes behind the leading phis to keep those together at the head of the block.
            if (same.IsEmpty()) {
                const auto first_non_phi = std::ranges::find_if(
                    *block, [](const Inst& inst) { return inst.GetOpcode() != Opcode::Phi; });
                same = MakeUndef(*block, first_non_phi, phi->GetRegTag());
            }
            // Replacing an operand can make a phi that uses it trivial too, so those users are
            // queued again. They have to be collected first, since the replacement takes the uses
            // away from this phi.
            for (const IR::Use& use : phi->Uses()) {
                if (use.user != phi && use.user->GetOpcode() == Opcode::Phi)
                    stack.push_back(use.user);
            }
            phi->ReplaceUsesWith(same);
            block->Instructions().erase(Block::InstructionList::s_iterator_to(*phi));
        }
    }

private:
    // Follows single predecessors in a loop instead of recursing, so a long run of straight blocks
    // does not deepen the call stack. The walk ends at a definition, at a merge, which gets a phi,
    // or at a block without predecessors, which gets an undefined value.
    Value ReadVariableFromPredecessors(const RegTag& tag, Block* block) {
        boost::container::small_vector<Block*, 16> chain;
        // A chain longer than the inline room is checked for cycles through a set instead of a scan.
        std::optional<tsl::robin_set<Block*>> long_chain;
        const auto in_chain = [&](Block* b) {
            // The set is filled when the chain reaches 17 blocks and kept up to date from then on,
            // so it exists whenever this test fails.
            if (chain.size() <= 16)
                return std::ranges::find(chain, b) != chain.end();
            return long_chain->contains(b);
        };
        Value result;
        while (true) {
            if (const Value& def = defs.Def(tag, block); !def.IsEmpty()) {
                result = def;
                break;
            }
            const auto& preds = block->ImmPredecessors();
            // A cycle made only of single-predecessor blocks would never end; its first block is then treated
            // as a merge, which the phi completion resolves.
            if (preds.size() == 1 && !in_chain(preds.front())) {
                chain.push_back(block);
                if (chain.size() == 17)
                    long_chain.emplace(chain.begin(), chain.end());
                else if (chain.size() > 17)
                    long_chain->insert(block);
                block = preds.front();
                continue;
            }
            if (preds.empty()) {
                result = MakeUndef(*block, block->begin(), tag);
            } else {
                // The phi starts without operands and carries its type in the flags. The tag set
                // on it tells CompletePhis which variable to read in the predecessors.
                Inst* const phi = &*block->PrependNewInst(block->begin(), Opcode::Phi, {},
                                                          static_cast<uint32_t>(TypeOf(tag)));
                phi->SetRegTag(tag);
                phis.push_back(phi);
                result = Value{phi};
            }
            // Recorded before any predecessor of a merge is read, so a later read that comes round
            // a loop finds this phi instead of creating another.
            WriteVariable(tag, block, result);
            break;
        }
        // Each block in the chain was found without a definition, so nothing is overwritten, and
        // the next read from any of them ends at once.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            WriteVariable(tag, *it, result);
        return result;
    }

    DefTable defs;
    std::vector<Inst*> phis;
};

}  // namespace

void SsaRewritePass(IR::Program& program) {
    Pass pass;
    const IR::BlockList& post_order = program.post_order_blocks;
    // In reverse post order a block with a single predecessor comes after it, so the walk has
    // already recorded that predecessor's writes when the block reads them.
    for (auto block_it = post_order.rbegin(); block_it != post_order.rend(); ++block_it) {
        Block* const block = *block_it;
        for (auto it = block->begin(); it != block->end();) {
            Inst& inst = *it;
            const RegAccess access = kRegAccess[static_cast<size_t>(inst.GetOpcode())];
            if (access == RegAccess::None) {
                ++it;
                continue;
            }
            const RegTag tag = TagOf(inst);
            if (access == RegAccess::Get) {
                // A read is done once its uses have the value: it leaves the block, so that the passes after this
                // one do not walk over it.
                inst.ReplaceUsesWith(pass.ReadVariable(tag, block));
                // Erasing returns the next instruction, so the iterator is not advanced again.
                // Phis that the read has put at the head of this block lie behind the walk and are
                // not visited.
                it = block->Instructions().erase(it);
            } else {
                // Reads earlier in the block have already been replaced, so a value copied from
                // one variable to another is recorded as the value itself and not as a read that
                // has been erased.
                pass.WriteVariable(tag, block, SetValue(inst));
                ++it;
            }
        }
    }
    // Operands have to be complete before triviality is judged: a phi still without operands would
    // look undefined and be replaced.
    pass.CompletePhis();
    pass.RemoveTrivialPhis();
}

}  // namespace Shader::Optimization
