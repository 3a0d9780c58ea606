// Helpers for the pass tests: a program with a control-flow graph built on demand, the IR checks run after every
// pass, and a small interpreter of scalar programs that serves as the reference for on/off equivalence.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "ir_test_util.h"
#include "shader_recompiler/ir/dominators.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/validate.h"

namespace shader_passes_test {

using namespace Shader::IR;

// A program of `n` blocks; block 0 is the entry. Edges are added in successor order; a block ending in a two-way
// branch takes its first successor when its last ConditionRef is true.
struct Cfg {
    shader_ir_test::TestProgram t;
    // Blocks in creation order: `b[i]` is the block the tests call `i`. Edge, At and Count index
    // this vector without a range check, so an index must be below the `n` given to the
    // constructor.
    std::vector<Block*> b;

    explicit Cfg(size_t n) {
        for (size_t i = 0; i < n; ++i)
            b.push_back(&t.NewBlock());
    }
    // Returns the object so that edges can be chained. The order of the calls carries meaning:
    // after `Edge(0, 1).Edge(0, 2)` block 0 goes to 1 when its condition is true and to 2 when it
    // is false, and swapping the two calls inverts the branch.
    Cfg& Edge(size_t from, size_t to) {
        b[from]->AddBranch(b[to]);
        return *this;
    }
    // The emitter starts at the block's end as it is now, so whatever is emitted through it lands
    // after the instructions already there.
    IREmitter At(size_t block) {
        return IREmitter{*b[block], b[block]->end()};
    }
    Program& program() {
        return t.program;
    }
    // Fills the post-order list by a depth-first walk from the entry (blocks it does not reach are left out).
    void Finish() {
        // Call it once, after the last Edge: the list is appended to and not cleared, so a second
        // call would list the blocks twice. For the diamond 0→1, 0→2, 1→3, 2→3 the list becomes 3,
        // 1, 2, 0. The entry comes last, which is where Interpreter::Run looks for it.
        std::set<Block*> seen;
        std::function<void(Block*)> visit = [&](Block* block) {
            // Marked before its successors are visited; otherwise the back edge of a loop would
            // recurse without end.
            seen.insert(block);
            for (Block* succ : block->ImmSuccessors())
                if (!seen.contains(succ))
                    visit(succ);
            // The number is taken before the push, so it equals the block's index in the list.
            block->SetPostOrderNumber(static_cast<uint32_t>(t.program.post_order_blocks.size()));
            t.program.post_order_blocks.push_back(block);
        };
        visit(b[0]);
    }
    size_t Count(size_t block, Opcode op) const {
        return static_cast<size_t>(std::ranges::count_if(*b[block], [op](const Inst& i) { return i.GetOpcode() == op; }));
    }
};

// Covers reads and writes of register state alike; CheckProgram sorts out the writes itself.
// GetUserData is not in the list, since it reads an input of the program and may stay in SSA form.
inline bool IsRegisterAccess(Opcode op) {
    switch (op) {
    case Opcode::GetScalarRegister:
    case Opcode::SetScalarRegister:
    case Opcode::GetVectorRegister:
    case Opcode::SetVectorRegister:
    case Opcode::GetVirtualRegister:
    case Opcode::SetVirtualRegister:
    case Opcode::GetGotoVariable:
    case Opcode::SetGotoVariable:
    case Opcode::GetScc:
    case Opcode::SetScc:
    case Opcode::GetExec:
    case Opcode::SetExec:
    case Opcode::GetVccLo:
    case Opcode::SetVccLo:
    case Opcode::GetVccHi:
    case Opcode::SetVccHi:
    case Opcode::GetM0:
    case Opcode::SetM0:
        return true;
    default:
        return false;
    }
}

// The validator's findings, plus (for a program in SSA form) every reachable use that its definition does not
// dominate and every register read left over.
inline std::vector<std::string> CheckProgram(Program& program, bool ssa) {
    std::vector<std::string> errors = ValidateProgram(program);
    // Before SSA construction values still travel through registers, so only the validator's
    // findings count at that stage.
    if (!ssa)
        return errors;
    // Start from null, so that dominators computed for an earlier shape of the graph are not
    // mistaken for current ones. The check thereby overwrites the immediate dominators that the
    // program carried.
    for (Block* block : program.post_order_blocks)
        block->SetImmediateDominator(nullptr);
    ComputeDominators(program.post_order_blocks);
    // Climbs from `b` through the immediate dominators until it meets `d`. A block dominates
    // itself, as the loop then ends at once. The climb fails at the root, whether the root is
    // marked by a null dominator or by being its own.
    const auto dominates = [](const Block* d, const Block* b) {
        while (b != d) {
            if (b->ImmediateDominator() == nullptr || b->ImmediateDominator() == b)
                return false;
            b = b->ImmediateDominator();
        }
        return true;
    };
    for (Block* block : program.post_order_blocks) {
        // Instructions of this block already passed. Dominance between blocks says nothing about
        // order inside one block, so a use in the defining block is checked against this set.
        std::set<const Inst*> before;
        for (Inst& inst : *block) {
            const Opcode op = inst.GetOpcode();
            // The long exclusion removes the writes, leaving the Get opcodes: a leftover write is
            // tolerated, a leftover read means a value was not turned into SSA form.
            if (IsRegisterAccess(op) && op != Opcode::SetScalarRegister && op != Opcode::SetVectorRegister &&
                op != Opcode::SetScc && op != Opcode::SetExec && op != Opcode::SetVccLo && op != Opcode::SetVccHi &&
                op != Opcode::SetM0 && op != Opcode::SetVirtualRegister && op != Opcode::SetGotoVariable)
                errors.push_back(fmt::format("{} left after SSA construction", op));
            for (size_t i = 0; i < inst.NumArgs(); ++i) {
                const Value arg = inst.Arg(i);
                if (arg.IsImmediate())
                    continue;
                const Inst* def = arg.InstRef();
                // A phi uses its argument at the end of the matching predecessor, not in its own
                // block. A loop header may thus take a value defined in the loop body, which does
                // not dominate the header.
                const Block* use_block = op == Opcode::Phi ? inst.PhiBlock(i) : block;
                if (use_block->ImmediateDominator() == nullptr)
                    continue;  // an edge from a block the entry does not reach
                // Same block and no phi: the definition must have come earlier. In the other cases
                // its block must dominate the using block; a phi argument defined in the
                // predecessor itself passes because that block dominates itself.
                const bool ok = def->GetParent() == use_block && op != Opcode::Phi ? before.contains(def)
                                                                                  : dominates(def->GetParent(), use_block);
                if (!ok)
                    errors.push_back(fmt::format("{} argument {} is not dominated by its definition", op, i));
            }
            // Inserted after its own arguments were checked, so an instruction other than a phi
            // that uses itself is reported.
            before.insert(&inst);
        }
    }
    return errors;
}

// The do/while makes the macro one statement, usable in an unbraced if. It records a non-fatal
// failure, so the test goes on and later passes are checked as well; `pass` only labels the
// message.
#define EXPECT_IR_OK(program, ssa, pass)                                                                           \
    do {                                                                                                           \
        const auto errors_ = shader_passes_test::CheckProgram(program, ssa);                                       \
        EXPECT_TRUE(errors_.empty()) << "after " << pass << ":\n" << fmt::format("{}", fmt::join(errors_, "\n"));  \
    } while (0)

// Runs a program of scalar operations: register state, SSA values and phis by the edge taken. The outputs are
// the (attribute, component, bits) of every SetAttribute in execution order.
class Interpreter {
public:
    using Vec = std::array<uint32_t, 4>;

    // Use one interpreter per run: registers, SSA values and outputs are members that Run does not
    // reset, so a second Run would start from the state of the first and return its outputs too.
    explicit Interpreter(std::array<uint32_t, 16> user_data_) : user_data{user_data_} {}

    std::vector<uint64_t> Run(Program& program, size_t max_steps = 100000) {
        // The entry is the last block in post order, so the list must be filled (Cfg::Finish)
        // before a run.
        Block* block = program.post_order_blocks.back();
        Block* from = nullptr;
        size_t steps = 0;
        // The limit counts blocks entered, not instructions. When the program ends, the null test
        // stops the loop before `steps` is raised again, so `steps` reaches `max_steps` only if
        // the program was cut off; the check after the loop relies on this.
        while (block != nullptr && ++steps < max_steps) {
            // Phis read the values at the end of the edge taken, all at once.
            std::vector<std::pair<const Inst*, Vec>> phi_values;
            for (Inst& inst : *block) {
                if (inst.GetOpcode() != Opcode::Phi)
                    continue;
                for (size_t i = 0; i < inst.NumArgs(); ++i)
                    if (inst.PhiBlock(i) == from)
                        phi_values.emplace_back(&inst, Get(inst.Arg(i)));
            }
            // Written only after all arguments were read. With a = phi(.., b) and b = phi(.., a)
            // in a loop header, writing at once would give b the new a, and the swap would be
            // lost.
            for (const auto& [phi, v] : phi_values)
                values[phi] = v;
            // A two-way block without a ConditionRef takes its first successor. With several, the
            // last one executed decides, as each overwrites the flag.
            bool condition = true;
            for (Inst& inst : *block) {
                if (inst.GetOpcode() == Opcode::ConditionRef)
                    condition = Get(inst.Arg(0))[0] != 0;
                else if (inst.GetOpcode() != Opcode::Phi)
                    Execute(inst);
            }
            const auto& succs = block->ImmSuccessors();
            from = block;
            // Reads as three cases: no successor ends the program, a single one is taken whatever
            // the condition, and of two the condition picks the first or the second.
            block = succs.empty() ? nullptr : succs.size() == 1 || condition ? succs[0] : succs[1];
        }
        EXPECT_LT(steps, max_steps) << "the program does not end";
        return outputs;
    }

private:
    // Immediates are expanded on the spot, other values are looked up by their defining
    // instruction. Unused words of the result are 0.
    Vec Get(const Value& v) {
        if (!v.IsImmediate()) {
            const auto it = values.find(v.InstRef());
            // A missing value fails the test but yields zeros, so the run continues and can report
            // further errors.
            if (it == values.end()) {
                ADD_FAILURE() << "use of " << NameOf(v.InstRef()->GetOpcode()) << " before its definition";
                return {};
            }
            return it->second;
        }
        const uint64_t p = v.RawPayload();
        // Booleans are held as exactly 0 or 1 in word 0; LogicalNot, which flips bit 0, depends on
        // that.
        if (v.Type() == Type::U1)
            return {v.U1() ? 1u : 0u};
        // A 64-bit immediate takes two words, low half first: 0x0000000200000001 becomes {1, 2}.
        return {static_cast<uint32_t>(p), static_cast<uint32_t>(p >> 32)};
    }
    uint32_t U(const Inst& inst, size_t i) {
        return Get(inst.Arg(i))[0];
    }
    // Floats are kept as their bits, so moves and bit casts cannot change a NaN or the sign of a
    // zero.
    float F(const Inst& inst, size_t i) {
        return std::bit_cast<float>(U(inst, i));
    }
    // One key for the Get and the Set of a register: the kind sits from bit 48 up and the index
    // below, so scalar register 5 (1 << 48 | 5) and vector register 5 (2 << 48 | 5) stay apart.
    static uint64_t RegKey(const Inst& inst) {
        const Opcode op = inst.GetOpcode();
        const auto kind = [](uint64_t k) { return k << 48; };
        switch (op) {
        case Opcode::GetScalarRegister:
        case Opcode::SetScalarRegister:
            return kind(1) | static_cast<uint32_t>(inst.Arg(0).ScalarReg());
        case Opcode::GetVectorRegister:
        case Opcode::SetVectorRegister:
            return kind(2) | static_cast<uint32_t>(inst.Arg(0).VectorReg());
        case Opcode::GetVirtualRegister:
        case Opcode::SetVirtualRegister:
            return kind(3) | inst.Arg(0).RawPayload();
        case Opcode::GetGotoVariable:
        case Opcode::SetGotoVariable:
            return kind(4) | inst.Arg(0).U32();
        case Opcode::GetScc:
        case Opcode::SetScc:
            return kind(5);
        case Opcode::GetExec:
        case Opcode::SetExec:
            return kind(6);
        case Opcode::GetVccLo:
        case Opcode::SetVccLo:
            return kind(7);
        case Opcode::GetVccHi:
        case Opcode::SetVccHi:
            return kind(8);
        default:
            // Execute calls this for register accesses only, and M0 is the one kind without a case
            // above.
            return kind(9);
        }
    }

    // Cases that `break` define a value, stored at the end under the instruction; cases that
    // `return` have only an effect and leave nothing to look up.
    void Execute(const Inst& inst) {
        const Opcode op = inst.GetOpcode();
        // Zeroed, so the Undef opcodes read as 0 and runs with and without a pass can be compared.
        Vec r{};
        const auto s = [](uint32_t x) { return static_cast<int32_t>(x); };
        switch (op) {
        case Opcode::Void:
        case Opcode::Prologue:
        case Opcode::Epilogue:
            return;
        case Opcode::SetAttribute:
            // Attribute from bit 40, component in bits 32 to 39, value bits below. Component 2
            // written with 1.0f gives 0x2_3F800000 under the attribute. The component is argument
            // 2 and the value argument 1.
            outputs.push_back((uint64_t{static_cast<uint32_t>(inst.Arg(0).Attribute())} << 40) |
                              (uint64_t{U(inst, 2)} << 32) | U(inst, 1));
            return;
        case Opcode::GetUserData:
            r[0] = user_data[static_cast<uint32_t>(inst.Arg(0).ScalarReg()) % 16];
            break;
        case Opcode::GetScalarRegister:
        case Opcode::GetVectorRegister:
        case Opcode::GetVirtualRegister:
        case Opcode::GetGotoVariable:
        case Opcode::GetScc:
        case Opcode::GetExec:
        case Opcode::GetVccLo:
        case Opcode::GetVccHi:
        case Opcode::GetM0:
            r = registers[RegKey(inst)];  // never written reads 0, like an undefined value
            break;
        case Opcode::SetScalarRegister:
        case Opcode::SetVectorRegister:
        case Opcode::SetVirtualRegister:
        case Opcode::SetGotoVariable:
            // These opcodes name their register in argument 0, so the value is argument 1; the
            // flag registers below have no index and carry the value in argument 0.
            registers[RegKey(inst)] = Get(inst.Arg(1));
            return;
        case Opcode::SetScc:
        case Opcode::SetExec:
        case Opcode::SetVccLo:
        case Opcode::SetVccHi:
        case Opcode::SetM0:
            registers[RegKey(inst)] = Get(inst.Arg(0));
            return;
        case Opcode::UndefU1:
        case Opcode::UndefU32:
        case Opcode::UndefU64:
        case Opcode::UndefF32:
        case Opcode::UndefU32x2:
        case Opcode::UndefU32x3:
        case Opcode::UndefU32x4:
            break;
        case Opcode::IAdd32: r[0] = U(inst, 0) + U(inst, 1); break;
        case Opcode::ISub32: r[0] = U(inst, 0) - U(inst, 1); break;
        case Opcode::IMul32: r[0] = U(inst, 0) * U(inst, 1); break;
        case Opcode::BitwiseAnd32: r[0] = U(inst, 0) & U(inst, 1); break;
        case Opcode::BitwiseOr32: r[0] = U(inst, 0) | U(inst, 1); break;
        case Opcode::BitwiseXor32: r[0] = U(inst, 0) ^ U(inst, 1); break;
        case Opcode::BitwiseNot32: r[0] = ~U(inst, 0); break;
        // The count is taken modulo 32: a shift by 33 shifts by 1. Without the mask a count of 32
        // or more would be undefined behaviour in C++.
        case Opcode::ShiftLeftLogical32: r[0] = U(inst, 0) << (U(inst, 1) & 31); break;
        case Opcode::ShiftRightLogical32: r[0] = U(inst, 0) >> (U(inst, 1) & 31); break;
        // The signed cast makes the shift copy the sign bit: 0x80000000 >> 4 gives 0xF8000000.
        case Opcode::ShiftRightArithmetic32: r[0] = static_cast<uint32_t>(s(U(inst, 0)) >> (U(inst, 1) & 31)); break;
        case Opcode::UMin32: r[0] = std::min(U(inst, 0), U(inst, 1)); break;
        case Opcode::UMax32: r[0] = std::max(U(inst, 0), U(inst, 1)); break;
        case Opcode::BitCount32: r[0] = static_cast<uint32_t>(std::popcount(U(inst, 0))); break;
        case Opcode::ULessThan32: r[0] = U(inst, 0) < U(inst, 1); break;
        case Opcode::SLessThan32: r[0] = s(U(inst, 0)) < s(U(inst, 1)); break;
        case Opcode::IEqual32: r[0] = U(inst, 0) == U(inst, 1); break;
        case Opcode::INotEqual32: r[0] = U(inst, 0) != U(inst, 1); break;
        case Opcode::LogicalAnd: r[0] = U(inst, 0) & U(inst, 1); break;
        case Opcode::LogicalOr: r[0] = U(inst, 0) | U(inst, 1); break;
        case Opcode::LogicalNot: r[0] = U(inst, 0) ^ 1; break;
        case Opcode::SelectU1:
        case Opcode::SelectU32:
        case Opcode::SelectF32:
            r = U(inst, 0) ? Get(inst.Arg(1)) : Get(inst.Arg(2));
            break;
        case Opcode::BitCastU32F32:
        case Opcode::BitCastF32U32:
            r[0] = U(inst, 0);
            break;
        case Opcode::FPAdd32: r[0] = std::bit_cast<uint32_t>(F(inst, 0) + F(inst, 1)); break;
        case Opcode::FPMul32: r[0] = std::bit_cast<uint32_t>(F(inst, 0) * F(inst, 1)); break;
        // Flips the sign bit alone, so 0.0 becomes -0.0 and a NaN keeps its payload.
        case Opcode::FPNeg32: r[0] = U(inst, 0) ^ 0x80000000u; break;
        case Opcode::ConvertF32U32: r[0] = std::bit_cast<uint32_t>(static_cast<float>(U(inst, 0))); break;
        case Opcode::CompositeConstructU32x2:
        case Opcode::CompositeConstructU32x3:
        case Opcode::CompositeConstructU32x4:
            for (size_t i = 0; i < inst.NumArgs(); ++i)
                r[i] = U(inst, i);
            break;
        case Opcode::CompositeExtractU32x2:
        case Opcode::CompositeExtractU32x3:
        case Opcode::CompositeExtractU32x4:
            // The mask keeps the index inside the four words of a Vec.
            r[0] = Get(inst.Arg(0))[U(inst, 1) & 3];
            break;
        case Opcode::CompositeInsertU32x4:
            r = Get(inst.Arg(0));
            r[U(inst, 2) & 3] = U(inst, 1);
            break;
        case Opcode::PackUint2x32:
        case Opcode::UnpackUint2x32:
            // Both forms are stored as two words, low half first, so packing and unpacking are
            // plain copies.
            r = Get(inst.Arg(0));
            break;
        default:
            // Zeros are still stored for an unknown opcode, so its uses do not add a misleading
            // complaint about a missing definition.
            ADD_FAILURE() << "the interpreter does not know " << NameOf(op);
            break;
        }
        values[&inst] = r;
    }

    std::array<uint32_t, 16> user_data;
    std::map<uint64_t, Vec> registers;
    // Latest value of each instruction; in a loop an instruction overwrites its value on every
    // iteration.
    std::unordered_map<const Inst*, Vec> values;
    std::vector<uint64_t> outputs;
};

}  // namespace shader_passes_test
