#include <algorithm>
#include <array>
#include <memory>

#include "shader_recompiler/ir/value.h"

namespace Shader::IR {

// A compilation makes tens of thousands of these; keep the record small enough that large shaders stay in cache.
static_assert(sizeof(Inst) <= 264);

Inst::Inst(const Inst& base) : InlineUseNodes(), InstListHook(), op{base.op}, flags{base.flags} {
    ASSERT_MSG(base.op != Opcode::Phi, "Copying phi node");
    std::construct_at(&args);
    const size_t num_args = NumArgsOf(op);
    for (size_t i = 0; i < num_args; ++i)
        SetArg(i, base.Arg(i));
}

Inst::~Inst() {
    if (op == Opcode::Phi)
        std::destroy_at(&phi);
}

void Inst::SetArg(size_t index, Value value) {
    if (index >= NumArgs())
        UNREACHABLE_MSG("Out of bounds argument index {} in opcode {}", index, op);
    Value& slot = op == Opcode::Phi ? phi.operands[index].second : args[index];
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
    const size_t num_args = NumArgsOf(op);
    for (size_t i = 0; i < num_args; ++i) {
        if (!args[i].IsImmediate())
            args[i].InstRef()->UndoUse(this, static_cast<uint32_t>(i));
        args[i] = Value{};
    }
}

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
        const size_t num_args = NumArgsOf(op);
        for (size_t i = 0; i < num_args; ++i)
            drop(args[i], i);
    }
    op = Opcode::Void;
}

void Inst::ReleasePhiStorage() noexcept {
    if (op != Opcode::Phi)
        return;
    std::destroy_at(&phi);
    std::construct_at(&args);
}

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
        for (size_t i = NumArgsOf(opcode); i < NumArgsOf(op); ++i) {
            if (!args[i].IsImmediate())
                args[i].InstRef()->UndoUse(this, static_cast<uint32_t>(i));
            args[i] = Value{};
        }
    }
    op = opcode;
}

void Inst::ReplaceUsesWith(Value replacement, bool /*preserve*/) {
    // Each record moves to the front of the replacement's uses in this list's order, as SetArg would move it.
    Inst* const target = replacement.IsImmediate() ? nullptr : replacement.InstRef();
    UseNode* record = uses.first;
    uses.first = nullptr;
    uses.count = 0;
    while (record != nullptr) {
        UseNode* const next = record->next;
        const auto [user, operand] = UseOf(*record);
        (user->op == Opcode::Phi ? user->phi.operands[operand].second : user->args[operand]) = replacement;
        if (target != nullptr)
            target->uses.PushFront(*record);
        record = next;
    }
    Invalidate();
}

SpilledUseNode& Inst::SpilledUseNodeOf(uint32_t operand) {
    if (!phi.spilled_uses)
        phi.spilled_uses = std::make_unique<std::vector<std::unique_ptr<SpilledUseNode>>>();
    const size_t extra = operand - kMaxArgs;
    while (phi.spilled_uses->size() <= extra) {
        const uint32_t index = static_cast<uint32_t>(kMaxArgs + phi.spilled_uses->size());
        phi.spilled_uses->push_back(
            std::make_unique<SpilledUseNode>(SpilledUseNode{{0, nullptr}, IR::Use{this, index}}));
    }
    return *(*phi.spilled_uses)[extra];
}


bool Inst::AreAllArgsImmediates() const {
    if (op == Opcode::Phi)
        UNREACHABLE_MSG("Testing for all arguments are immediates on phi instruction");
    const size_t num_args = NumArgsOf(op);
    return std::all_of(args.begin(), args.begin() + num_args, [](const Value& v) { return v.IsImmediate(); });
}

}  // namespace Shader::IR
