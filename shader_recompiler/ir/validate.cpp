/*
 * Walks a program once and gathers every inconsistency as a line of text instead of stopping at
 * the first. ValidateProgram hands each distinct block to CheckBlock, which checks phi placement
 * and edges and passes its instructions to CheckInst; all three append to one error list. Links
 * stored at both ends, such as arguments with use records and successors with predecessors, are
 * checked from each end. The checks follow these pointers, so what they point at must still be
 * alive.
 */
#include "shader_recompiler/ir/validate.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "shader_recompiler/ir/dump.h"

namespace Shader::IR {

namespace {

// Matches user and operand index together: an instruction that takes the same value as arguments 0
// and 1 has two records there, and each counts once.
size_t CountRecords(const Inst& def, const Use& use) {
    return static_cast<size_t>(std::ranges::count(def.Uses(), use));
}

void CheckInst(const Inst& inst, const Block& block, std::vector<std::string>& errors) {
    const auto fail = [&](std::string text) {
        errors.push_back(fmt::format("{} at {}: {}", inst.GetOpcode(), static_cast<const void*>(&inst), text));
    };
    if (inst.GetParent() != &block)
        fail("parent is not the block that holds it");
    const size_t num_args = inst.NumArgs();
    if (inst.GetOpcode() == Opcode::Phi) {
        if (num_args != block.ImmPredecessors().size())
            fail(fmt::format("{} operands for {} predecessors", num_args, block.ImmPredecessors().size()));
        // Only membership is tested, so operands may stand in another order than the predecessors.
        for (size_t i = 0; i < num_args; ++i) {
            if (std::ranges::find(block.ImmPredecessors(), inst.PhiBlock(i)) == block.ImmPredecessors().end())
                fail(fmt::format("operand {} comes from a block that is not a predecessor", i));
        }
    }
    for (size_t i = 0; i < num_args; ++i) {
        const Value arg = inst.Arg(i);
        // An empty argument is an absent optional operand (an image instruction's level or bias, for one).
        if (inst.GetOpcode() != Opcode::Phi && !arg.IsEmpty() &&
            !AreTypesCompatible(arg.Type(), ArgTypeOf(inst.GetOpcode(), i)))
            fail(fmt::format("argument {} is {}, the opcode takes {}", i, arg.Type(), ArgTypeOf(inst.GetOpcode(), i)));
        // Immediates, the empty value among them, have no definition to hold a record, and their
        // payload must not be read as a pointer.
        if (arg.IsImmediate())
            continue;
        const Use use{const_cast<Inst*>(&inst), static_cast<uint32_t>(i)};
        if (CountRecords(*arg.InstRef(), use) != 1)
            fail(fmt::format("argument {} is not recorded exactly once in its definition's uses", i));
    }
    // The reverse direction finds records left behind after an argument changed. The bound is
    // tested first because Arg does not check its index: a record for operand 2 of a two-argument
    // user fails here without the read.
    for (const Use& use : inst.Uses()) {
        if (use.operand >= use.user->NumArgs() || use.user->Arg(use.operand) != Value{const_cast<Inst*>(&inst)})
            fail(fmt::format("use record ({}, {}) has no matching argument", NameOf(use.user->GetOpcode()),
                             use.operand));
    }
}

void CheckBlock(const Block& block, std::vector<std::string>& errors) {
    // Set by the first non-phi and never cleared: in phi, phi, add, phi only the last is reported.
    bool past_phis = false;
    for (const Inst& inst : block) {
        if (inst.GetOpcode() == Opcode::Phi) {
            if (past_phis)
                errors.push_back(fmt::format("Phi at {} follows a non-phi instruction",
                                             static_cast<const void*>(&inst)));
        } else {
            past_phis = true;
        }
        CheckInst(inst, block, errors);
    }
    // Exactly one entry is required, so a missing mirror and a doubled one are both reported.
    for (const Block* succ : block.ImmSuccessors()) {
        if (std::ranges::count(succ->ImmPredecessors(), &block) != 1)
            errors.push_back(fmt::format("edge to {} is not mirrored in its predecessors",
                                         static_cast<const void*>(succ)));
    }
    for (const Block* pred : block.ImmPredecessors()) {
        if (std::ranges::count(pred->ImmSuccessors(), &block) != 1)
            errors.push_back(fmt::format("edge from {} is not mirrored in its successors",
                                         static_cast<const void*>(pred)));
    }
}

}  // namespace

std::vector<std::string> ValidateProgram(const Program& program) {
    std::vector<std::string> errors;
    std::set<const Block*> seen;
    for (const Block* block : program.blocks) {
        // A block listed twice is checked once, which keeps its errors from repeating.
        if (seen.insert(block).second)
            CheckBlock(*block, errors);
    }
    return errors;
}

void ValidateProgramOrStop(const Program& program, const char* pass) {
    const std::vector<std::string> errors = ValidateProgram(program);
    if (errors.empty())
        return;
    // The dump is built only after a failure; a well-formed program has returned by now.
    InstNumbers inst_numbers;
    ASSERT_MSG(false, "IR invalid after {}:\n{}\n{}", pass, fmt::join(errors, "\n"),
               DumpProgramText(program, inst_numbers));
}

}  // namespace Shader::IR
