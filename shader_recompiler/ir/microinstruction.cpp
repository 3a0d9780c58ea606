/*
 * Maintains the operands of an instruction together with the use lists that mirror them. Each
 * non-immediate operand has one record linked into the use list of the instruction producing it,
 * so a slot and its record must change together. Operands live in inline slots plus an optional
 * tail, or, for a Phi, in a growable list sharing the same storage. The opcode tells which form is
 * alive, so operands are released before it changes.
 */
#include <algorithm>
#include <array>
#include <memory>

#include "shader_recompiler/ir/value.h"

namespace Shader::IR {

// A compilation makes tens of thousands of these; keep the record small enough that large shaders stay in cache.
static_assert(sizeof(Inst) <= 216);
// A tail shares the instruction pool's slots, and holds every argument the inline slots cannot.
static_assert(sizeof(ArgTail) <= sizeof(Inst) && alignof(ArgTail) <= alignof(Inst));
static_assert([] {
    // Runs at compile time: an opcode with too many arguments stops the build.
    for (size_t i = 0; i < Detail::kNumOpcodes; ++i) {
        if (NumArgsOf(static_cast<Opcode>(i)) > Inst::kMaxArgs + ArgTail::kCount)
            return false;
    }
    return true;
}());

// The copy starts with no uses and outside any list; only opcode, flags and operands carry over.
Inst::Inst(const Inst& base, ArgTail* tail) : InlineUseNodes(), InstListHook(), op{base.op}, flags{base.flags} {
    ASSERT_MSG(base.op != Opcode::Phi, "Copying phi node");
    std::construct_at(&plain.args);
    AttachTail(tail);
    // Counted after the tail is attached; a copy without one receives only what its inline slots
    // hold.
    const size_t num_args = std::min(HeldArgs(), base.HeldArgs());
    for (size_t i = 0; i < num_args; ++i)
        SetArg(i, base.Arg(i));
}

// Only a Phi needs destruction. No use is undone here, so an instruction dying before its
// producers must be invalidated first.
Inst::~Inst() {
    if (op == Opcode::Phi)
        std::destroy_at(&phi);
}

void Inst::SetArg(size_t index, Value value) {
    if (index >= NumArgs())
        UNREACHABLE_MSG("Out of bounds argument index {} in opcode {}", index, op);
    if (op != Opcode::Phi && index >= kMaxArgs && plain.tail == nullptr)
        UNREACHABLE_MSG("No room for argument {} in {} made outside a block", index, op);
    Value& slot = op == Opcode::Phi ? phi.operands[index].second : ArgSlot(index);
    // The old use goes first, because the operand's single record cannot be in two lists.
    if (!slot.IsImmediate())
        slot.InstRef()->UndoUse(this, static_cast<uint32_t>(index));
    if (!value.IsImmediate())
        value.InstRef()->Use(this, static_cast<uint32_t>(index));
    slot = value;
}

Block* Inst::PhiBlock(size_t index) const {
    if (op != Opcode::Phi)
        UNREACHABLE_MSG("{} is not a Phi instruction", op);
    if (index >= phi.operands.size())
        UNREACHABLE_MSG("Out of bounds argument index {} in phi instruction", index);
    return phi.operands[index].first;
}

// The instruction must be a Phi. The size before the append is the new operand's index, so the use
// is recorded first.
void Inst::AddPhiOperand(Block* predecessor, const Value& value) {
    if (!value.IsImmediate())
        value.InstRef()->Use(this, static_cast<uint32_t>(phi.operands.size()));
    phi.operands.emplace_back(predecessor, value);
}

void Inst::ClearArgs() {
    if (op == Opcode::Phi) {
        for (size_t i = 0; i < phi.operands.size(); ++i) {
            const Value& value = phi.operands[i].second;
            if (!value.IsImmediate())
                value.InstRef()->UndoUse(this, static_cast<uint32_t>(i));
        }
        phi.operands.clear();
        return;
    }
    // The slots past the opcode's count are empty (see ReplaceOpcode).
    const size_t num_args = HeldArgs();
    const size_t inline_args = std::min(num_args, kMaxArgs);
    for (size_t i = 0; i < inline_args; ++i) {
        Value& slot = plain.args[i];
        // Inline records are found by index, which spares UndoUse the lookup.
        if (!slot.IsImmediate())
            slot.InstRef()->uses.Remove(own_uses.array[i]);
        slot = Value{};
    }
    for (size_t i = kMaxArgs; i < num_args; ++i) {
        Value& slot = plain.tail->args[i - kMaxArgs];
        if (!slot.IsImmediate())
            slot.InstRef()->UndoUse(this, static_cast<uint32_t>(i));
        slot = Value{};
    }
}

// Undoes uses only on producers with pass_mark set. Unmarked producers keep stale records, so
// their use lists must not be read afterwards.
void Inst::InvalidateAmongUnmarked() {
    const auto drop = [this](Value& slot, size_t index) {
        if (!slot.IsImmediate() && slot.InstRef()->pass_mark)
            slot.InstRef()->UndoUse(this, static_cast<uint32_t>(index));
        slot = Value{};
    };
    if (op == Opcode::Phi) {
        for (size_t i = 0; i < phi.operands.size(); ++i)
            drop(phi.operands[i].second, i);
        ReleasePhiStorage();
    } else {
        const size_t num_args = HeldArgs();
        for (size_t i = 0; i < num_args; ++i)
            drop(ArgSlot(i), i);
    }
    op = Opcode::Void;
}

// Leaves op as Phi although the plain form is now alive; callers set the opcode right after.
void Inst::ReleasePhiStorage() noexcept {
    if (op != Opcode::Phi)
        return;
    std::destroy_at(&phi);
    std::construct_at(&plain.args);
    plain.tail = nullptr;
}

// Does not touch this instruction's own users or unlink it from its block.
void Inst::Invalidate() {
    ClearArgs();
    ReleasePhiStorage();
    op = Opcode::Void;
}

void Inst::ReplaceOpcode(Opcode opcode) {
    if (opcode == Opcode::Phi)
        UNREACHABLE_MSG("Cannot transition into Phi");
    if (op == Opcode::Phi) {
        // The operands' records leave their lists before the storage that holds the operands goes.
        ClearArgs();
        ReleasePhiStorage();
    } else {
        // The arguments the new opcode does not take are dropped, so that the slots past the count stay empty.
        for (size_t i = NumArgsOf(opcode); i < HeldArgs(); ++i) {
            Value& slot = ArgSlot(i);
            if (!slot.IsImmediate())
                slot.InstRef()->UndoUse(this, static_cast<uint32_t>(i));
            slot = Value{};
        }
    }
    // An opcode taking more arguments than the inline slots needs the tail it was made with.
    if (NeedsTail(opcode) && plain.tail == nullptr)
        UNREACHABLE_MSG("Cannot transition into {} without room for its arguments", opcode);
    // Set last, since the steps above depend on the old opcode. Flags are kept.
    op = opcode;
}

// The replacement must not be this instruction, which ends up Void.
void Inst::ReplaceUsesWith(Value replacement, bool /*preserve*/) {
    // Each record moves to the front of the replacement's uses in this list's order, as SetArg would move it.
    Inst* const target = replacement.IsImmediate() ? nullptr : replacement.InstRef();
    UseNode* record = uses.first;
    uses.first = nullptr;
    uses.count = 0;
    while (record != nullptr) {
        // Read first, because PushFront relinks the record. Uses A, B, C arrive as C, B, A at the
        // target's front.
        UseNode* const next = record->next;
        const auto [user, operand] = UseOf(*record);
        (user->op == Opcode::Phi ? user->phi.operands[operand].second : user->ArgSlot(operand)) = replacement;
        if (target != nullptr)
            target->uses.PushFront(*record);
        record = next;
    }
    Invalidate();
}

// Requires operand >= kMaxArgs, or the subtraction wraps. Records are allocated singly so their
// addresses survive vector growth.
SpilledUseNode& Inst::SpilledUseNodeOf(uint32_t operand) {
    if (!phi.spilled_uses)
        phi.spilled_uses = std::make_unique<std::vector<std::unique_ptr<SpilledUseNode>>>();
    const size_t extra = operand - kMaxArgs;
    // Fills gaps: asking for kMaxArgs + 2 first creates three records.
    while (phi.spilled_uses->size() <= extra) {
        const uint32_t index = static_cast<uint32_t>(kMaxArgs + phi.spilled_uses->size());
        phi.spilled_uses->push_back(
            std::make_unique<SpilledUseNode>(SpilledUseNode{{0, nullptr}, IR::Use{this, index}}));
    }
    return *(*phi.spilled_uses)[extra];
}


// True for an instruction without arguments.
bool Inst::AreAllArgsImmediates() const {
    if (op == Opcode::Phi)
        UNREACHABLE_MSG("Testing for all arguments are immediates on phi instruction");
    const size_t num_args = HeldArgs();
    for (size_t i = 0; i < num_args; ++i) {
        if (!Arg(i).IsImmediate())
            return false;
    }
    return true;
}

}  // namespace Shader::IR
