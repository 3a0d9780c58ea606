// Constant propagation: the folded values against host arithmetic, the rewrites of commutative operations, the
// simplifications of selects, composites, discards and ballots, and the inputs left alone.
#include <cmath>

#include "pass_test_util.h"
#include "shader_recompiler/ir/passes/passes.h"

namespace {

using namespace shader_passes_test;
using Shader::Optimization::ConstantPropagation;
using Shader::Optimization::ConstantPropagationPass;

// One instruction run through its rule. A phi in a second block holds the result, so the value that replaced
// the instruction can be read back; while the instruction stays, the phi still points at it.
struct Folder {
    // Must stay declared ahead of the phi, whose initialiser inserts into block 1.
    Cfg g{2};
    Inst* holder = &*g.b[1]->PrependNewInst(g.b[1]->end(), Opcode::Phi, {}, 0);

    // Appends to block 0 without folding, so a test can build operands first and then choose which
    // instruction to run through a rule.
    Inst* Make(Opcode op, std::initializer_list<Value> args) {
        return &*g.b[0]->PrependNewInst(g.b[0]->end(), op, args);
    }
    // Registers the instruction as a new phi operand, applies the rule and reads that operand
    // back. A Folder can be used many times: each call adds one operand, and the last one belongs
    // to the current call. The operands then no longer match the phi's predecessors, which is
    // acceptable because these tests do not validate the program.
    Value Fold(Inst* inst) {
        holder->AddPhiOperand(g.b[0], Value{inst});
        ConstantPropagation(*g.b[0], *inst);
        return holder->Arg(holder->NumArgs() - 1);
    }
    Value Fold(Opcode op, std::initializer_list<Value> args) {
        return Fold(Make(op, args));
    }
};

// This helper and the next three fix the type of an immediate. Rules differ by width, and a bare
// literal would not say whether 32 or 64 bits are meant.
Value U(uint32_t v) {
    return Value{v};
}
Value U64(uint64_t v) {
    return Value{v};
}
Value F(float v) {
    return Value{v};
}
Value B(bool v) {
    return Value{v};
}

// Runs one instruction with immediate operands per case. A fold has to replace the use with an
// immediate and also retire the instruction itself.
TEST(ConstantPropagation, FoldsImmediates) {
    struct Case {
        Opcode op;
        std::vector<Value> args;
        // May be written as an integer even for a float operation. Negating 0.0 is expected as the
        // bits 0x80000000, because -0.0 and 0.0 are equal as floats and would hide a lost sign.
        Value expected;
    };
    // Shift amounts wrap at 32, so 1 shifted left by 33 is 1 << 1 = 2. A signed extract repeats
    // the field's top bit: bits 4 to 7 of 0x80 are 8 and become 0xFFFFFFF8, while those of 0x70
    // are 7 and stay 7. An insert cuts the value to the field: 0xFF in 4 bits at offset 4 gives
    // 0xF0. 16777217 has no exact float and rounds to 16777216.
    const Case cases[] = {
        {Opcode::ISub32, {U(3), U(5)}, U(0xFFFFFFFE)},
        {Opcode::UDiv32, {U(7), U(2)}, U(3)},
        {Opcode::UMod32, {U(7), U(4)}, U(3)},
        {Opcode::ShiftLeftLogical32, {U(1), U(33)}, U(2)},
        {Opcode::ShiftRightLogical32, {U(0x80000000), U(31)}, U(1)},
        {Opcode::ShiftRightArithmetic32, {U(0x80000000), U(31)}, U(0xFFFFFFFF)},
        {Opcode::UMin32, {U(0xFFFFFFFF), U(1)}, U(1)},
        {Opcode::UMax32, {U(0xFFFFFFFF), U(1)}, U(0xFFFFFFFF)},
        {Opcode::SLessThan32, {U(0xFFFFFFFF), U(0)}, B(true)},
        {Opcode::ULessThan32, {U(0xFFFFFFFF), U(0)}, B(false)},
        {Opcode::SGreaterThanEqual32, {U(0), U(0x80000000)}, B(true)},
        {Opcode::INotEqual32, {U(4), U(4)}, B(false)},
        {Opcode::SLessThan64, {U64(~uint64_t{0}), U64(0)}, B(true)},
        {Opcode::UGreaterThan64, {U64(uint64_t{1} << 40), U64(1)}, B(true)},
        {Opcode::IEqual64, {U64(uint64_t{1} << 32), U64(0)}, B(false)},
        {Opcode::BitwiseXor32, {U(0xFF00FF00), U(0x0FF00FF0)}, U(0xF0F0F0F0)},
        {Opcode::BitwiseOr64, {U64(uint64_t{1} << 63), U64(1)}, U64((uint64_t{1} << 63) | 1)},
        {Opcode::BitwiseNot32, {U(0x0F0F0F0F)}, U(0xF0F0F0F0)},
        {Opcode::BitReverse32, {U(0x00000001)}, U(0x80000000)},
        {Opcode::BitReverse32, {U(0x12345678)}, U(0x1E6A2C48)},
        {Opcode::BitCount32, {U(0xF0F0F0F1)}, U(17)},
        {Opcode::BitCount64, {U64(~uint64_t{0})}, U(64)},
        {Opcode::BitFieldUExtract, {U(0xDEADBEEF), U(0), U(32)}, U(0xDEADBEEF)},
        {Opcode::BitFieldUExtract, {U(0xABCD), U(4), U(8)}, U(0xBC)},
        {Opcode::BitFieldUExtract, {U(0xABCD), U(32), U(0)}, U(0)},
        {Opcode::BitFieldSExtract, {U(0x80), U(4), U(4)}, U(0xFFFFFFF8)},
        {Opcode::BitFieldSExtract, {U(0x70), U(4), U(4)}, U(7)},
        {Opcode::BitFieldInsert32, {U(0xFFFFFFFF), U(0), U(8), U(4)}, U(0xFFFFF0FF)},
        {Opcode::BitFieldInsert32, {U(0), U(0xFF), U(4), U(4)}, U(0xF0)},
        {Opcode::BitFieldInsert64, {U64(0), U64(0xFF), U(60), U(4)}, U64(uint64_t{0xF} << 60)},
        {Opcode::FPNeg32, {F(0.0f)}, U(0x80000000)},
        {Opcode::FPNeg32, {U(0x7FC00001)}, U(0xFFC00001)},
        {Opcode::ConvertF32U32, {U(0xFFFFFFFF)}, F(4294967296.0f)},
        {Opcode::ConvertF32U32, {U(16777217)}, F(16777216.0f)},
    };
    for (const Case& c : cases) {
        // Several cases share an opcode, so the first operand is added to tell them apart.
        SCOPED_TRACE(fmt::format("{} {}", c.op, c.args[0].RawPayload()));
        Folder f;
        Inst* inst = &*f.g.b[0]->PrependNewInst(f.g.b[0]->end(), c.op, std::span<const Value>(c.args));
        const Value result = f.Fold(inst);
        // F32 results are compared by their bits.
        EXPECT_EQ(result.RawPayload(), c.expected.RawPayload());
        // The payload alone does not tell whether the result is an immediate, so that is checked
        // separately.
        EXPECT_TRUE(result.IsImmediate());
        // The folded instruction turns into Void, so nothing is left of the operation once its
        // uses are replaced.
        EXPECT_EQ(inst->GetOpcode(), Opcode::Void);
    }
}

// Every two-operand compare, equality and bitwise rule of both widths over operands at the sign and width
// boundaries, against an evaluation that never casts to a signed type: a signed order is the unsigned order with
// the sign bits flipped, equality is neither order, and `and` and `or` are taken through De Morgan.
TEST(ConstantPropagation, TwoOperandRulesAgreeWithAnIndependentEvaluation) {
    // Bool results are compared as a one-bit value, Bits results as an integer of the operand
    // width.
    enum class Result { Bool, Bits };
    struct Rule {
        Opcode op32;
        Opcode op64;
        Result result;
        // The third argument is the top bit of the width under test, which lets one function serve
        // both opcodes of a rule.
        uint64_t (*evaluate)(uint64_t a, uint64_t b, uint64_t sign);
    };
    // Static, so that the lambdas in the table can call it without a capture. A lambda with a
    // capture would not convert to the function pointer in Rule.
    static constexpr auto less = [](uint64_t a, uint64_t b) { return a < b; };
    // Flipping the sign bit moves negative values below positive ones. In 32 bits, 0xFFFFFFFF
    // becomes 0x7FFFFFFF and 0 becomes 0x80000000, so -1 < 0 holds in an unsigned comparison.
    static constexpr auto signed_less = [](uint64_t a, uint64_t b, uint64_t sign) { return (a ^ sign) < (b ^ sign); };
    // Each order is built from a single less-than: a > b swaps the operands, a <= b is the
    // negation of b < a, and a >= b is the negation of a < b. In the bitwise rules sign | (sign -
    // 1) is a mask of the full width, 0xFFFFFFFF for 32 bits.
    const Rule rules[] = {
        {Opcode::SLessThan32, Opcode::SLessThan64, Result::Bool,
         [](uint64_t a, uint64_t b, uint64_t sign) -> uint64_t { return signed_less(a, b, sign); }},
        {Opcode::SLessThanEqual32, Opcode::SLessThanEqual64, Result::Bool,
         [](uint64_t a, uint64_t b, uint64_t sign) -> uint64_t { return !signed_less(b, a, sign); }},
        {Opcode::SGreaterThan32, Opcode::SGreaterThan64, Result::Bool,
         [](uint64_t a, uint64_t b, uint64_t sign) -> uint64_t { return signed_less(b, a, sign); }},
        {Opcode::SGreaterThanEqual32, Opcode::SGreaterThanEqual64, Result::Bool,
         [](uint64_t a, uint64_t b, uint64_t sign) -> uint64_t { return !signed_less(a, b, sign); }},
        {Opcode::ULessThan32, Opcode::ULessThan64, Result::Bool,
         [](uint64_t a, uint64_t b, uint64_t) -> uint64_t { return less(a, b); }},
        {Opcode::ULessThanEqual32, Opcode::ULessThanEqual64, Result::Bool,
         [](uint64_t a, uint64_t b, uint64_t) -> uint64_t { return !less(b, a); }},
        {Opcode::UGreaterThan32, Opcode::UGreaterThan64, Result::Bool,
         [](uint64_t a, uint64_t b, uint64_t) -> uint64_t { return less(b, a); }},
        {Opcode::UGreaterThanEqual32, Opcode::UGreaterThanEqual64, Result::Bool,
         [](uint64_t a, uint64_t b, uint64_t) -> uint64_t { return !less(a, b); }},
        {Opcode::IEqual32, Opcode::IEqual64, Result::Bool,
         [](uint64_t a, uint64_t b, uint64_t) -> uint64_t { return !less(a, b) && !less(b, a); }},
        {Opcode::INotEqual32, Opcode::INotEqual64, Result::Bool,
         [](uint64_t a, uint64_t b, uint64_t) -> uint64_t { return less(a, b) || less(b, a); }},
        {Opcode::BitwiseAnd32, Opcode::BitwiseAnd64, Result::Bits,
         [](uint64_t a, uint64_t b, uint64_t sign) -> uint64_t { return ~(~a | ~b) & (sign | (sign - 1)); }},
        {Opcode::BitwiseOr32, Opcode::BitwiseOr64, Result::Bits,
         [](uint64_t a, uint64_t b, uint64_t sign) -> uint64_t { return ~(~a & ~b) & (sign | (sign - 1)); }},
    };
    // Each pair in both orders: equal, neighbours, either side of the sign bit, all ones; for 64 bits also values
    // that differ only in the high half, which a 32-bit fold would call equal.
    const std::vector<std::pair<uint64_t, uint64_t>> pairs32 = {
        {0, 0}, {0, 1}, {5, 7}, {0x7FFFFFFF, 0x80000000}, {0, 0x80000000}, {0, 0xFFFFFFFF},
        {0x80000000, 0xFFFFFFFF}, {0x80000000, 0x80000000}, {0xFFFFFFFF, 0xFFFFFFFF}, {0xF0F0F0F0, 0x0FF00FF0}};
    std::vector<std::pair<uint64_t, uint64_t>> pairs64 = {
        {uint64_t{1} << 32, 0},
        {uint64_t{1} << 32, 1},
        {0x00000001'FFFFFFFFull, 0x00000002'00000000ull},
        {0x7FFFFFFF'FFFFFFFFull, 0x80000000'00000000ull},
        {0, 0x80000000'00000000ull},
        {0x80000000'00000000ull, ~uint64_t{0}},
        {0xFFFFFFFF'00000000ull, 0x00000000'FFFFFFFFull},
        {0xF0F0F0F0'0F0F0F0Full, 0x0FF00FF0'F00FF00Full}};
    // The 32-bit pairs are used again at 64 bits, where they mean something else: 0xFFFFFFFF is
    // below 0 as a signed 32-bit value and above it as a 64-bit one. A 64-bit rule that narrowed
    // its operands would get this wrong.
    pairs64.insert(pairs64.end(), pairs32.begin(), pairs32.end());
    for (const auto& [bits, pairs] : {std::pair{32, pairs32}, std::pair{64, pairs64}}) {
        const uint64_t sign = uint64_t{1} << (bits - 1);
        // Narrows to the operand type the opcode expects. The capture makes a plain copy of the
        // structured binding, which not all compilers can capture directly.
        const auto immediate = [bits = bits](uint64_t v) {
            return bits == 32 ? Value{static_cast<uint32_t>(v)} : Value{v};
        };
        for (const Rule& rule : rules) {
            const Opcode op = bits == 32 ? rule.op32 : rule.op64;
            for (const auto& [x, y] : pairs) {
                // Running both orders tells a rule from its mirror image, such as less-than from
                // greater-than.
                for (const auto& [a, b] : {std::pair{x, y}, std::pair{y, x}}) {
                    SCOPED_TRACE(fmt::format("{} {:#x} {:#x}", op, a, b));
                    const uint64_t want = rule.evaluate(a, b, sign);
                    const Value expected = rule.result == Result::Bool ? Value{want != 0} : immediate(want);
                    // A new Folder for each check keeps earlier instructions and phi operands out
                    // of it.
                    Folder f;
                    EXPECT_EQ(f.Fold(op, {immediate(a), immediate(b)}), expected);
                }
            }
        }
    }
}

// The rule must leave the instruction alone, without folding to a made-up value and without
// stopping on an assertion.
TEST(ConstantPropagation, LeavesInputsWithoutADefinedResult) {
    struct Case {
        Opcode op;
        std::vector<Value> args;
    };
    // A field may not run past the word: 20 + 13 and 31 + 2 are both 33. A signed extract of width
    // 0 has no top bit to repeat, whereas the unsigned one folds to 0 in the table above. An
    // insert of the full width, 32 or 64 bits, is left alone even at offset 0. The last three
    // cases, a 64-bit add, a float add and a 64-bit select, have ordinary results and still stay
    // unfolded.
    const Case cases[] = {
        {Opcode::UDiv32, {U(1), U(0)}},
        {Opcode::UMod32, {U(1), U(0)}},
        {Opcode::BitFieldUExtract, {U(1), U(20), U(13)}},
        {Opcode::BitFieldSExtract, {U(1), U(4), U(0)}},
        {Opcode::BitFieldSExtract, {U(1), U(31), U(2)}},
        {Opcode::BitFieldInsert32, {U(1), U(1), U(32), U(1)}},
        {Opcode::BitFieldInsert32, {U(1), U(1), U(0), U(32)}},
        {Opcode::BitFieldInsert64, {U64(1), U64(1), U(0), U(64)}},
        {Opcode::IAdd64, {U64(1), U64(2)}},
        {Opcode::FPAdd32, {F(1.0f), F(2.0f)}},
        {Opcode::SelectU64, {B(true), U64(1), U64(2)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(NameOf(c.op));
        Folder f;
        Inst* inst = &*f.g.b[0]->PrependNewInst(f.g.b[0]->end(), c.op, std::span<const Value>(c.args));
        // The phi still pointing at the instruction shows that its uses were not replaced, and the
        // opcode check shows that it was not retired or rewritten either.
        EXPECT_EQ(f.Fold(inst), Value{inst});
        EXPECT_EQ(inst->GetOpcode(), c.op);
    }
}

// With an immediate kept on the right, a rule has one position to look at when it merges two
// constants or drops a neutral one.
TEST(ConstantPropagation, CommutativeOperationsKeepImmediatesOnTheRight) {
    Folder f;
    // User data reads are unknown until the shader runs, so x and y stand for values that cannot
    // be folded.
    const Value x = Value{f.Make(Opcode::GetUserData, {Value{ScalarReg{0}}})};
    const Value y = Value{f.Make(Opcode::GetUserData, {Value{ScalarReg{1}}})};
    const auto args = [](Value v) { return std::pair{v.InstRef()->Arg(0), v.InstRef()->Arg(1)}; };

    // The operands are swapped in place: the result is the same instruction, now x + 5.
    Inst* add = f.Make(Opcode::IAdd32, {U(5), x});
    EXPECT_EQ(f.Fold(add), Value{add});
    EXPECT_EQ(args(Value{add}), std::pair(x, U(5)));

    // (x + 3) + 4 becomes x + 7. The outer add is rewritten to read x directly and no longer
    // refers to the inner one.
    Inst* inner = f.Make(Opcode::IAdd32, {x, U(3)});
    Inst* outer = f.Make(Opcode::IAdd32, {Value{inner}, U(4)});
    f.Fold(outer);
    EXPECT_EQ(args(Value{outer}), std::pair(x, U(7)));

    // The immediate starts on the left here, so 2 * (x * 3) needs the swap as well as the merge to
    // become x * 6.
    Inst* mul_inner = f.Make(Opcode::IMul32, {x, U(3)});
    Inst* mul = f.Make(Opcode::IMul32, {U(2), Value{mul_inner}});
    f.Fold(mul);
    EXPECT_EQ(args(Value{mul}), std::pair(x, U(6)));

    // Neutral operands give back x itself, from either side for the add. Multiplying by 0 gives
    // the immediate 0 whatever x is.
    EXPECT_EQ(f.Fold(Opcode::IAdd32, {x, U(0)}), x);
    EXPECT_EQ(f.Fold(Opcode::IAdd32, {U(0), x}), x);
    EXPECT_EQ(f.Fold(Opcode::IMul32, {x, U(1)}), x);
    EXPECT_EQ(f.Fold(Opcode::IMul32, {x, U(0)}), U(0));
    // The sum wraps at 32 bits: 0xFFFFFFFF + 2 is 1.
    EXPECT_EQ(f.Fold(Opcode::IAdd32, {U(0xFFFFFFFF), U(2)}), U(1));
    // With no immediate there is nothing to move, and the operands keep their order.
    Inst* both = f.Make(Opcode::IAdd32, {x, y});
    EXPECT_EQ(f.Fold(both), Value{both});
    EXPECT_EQ(args(Value{both}), std::pair(x, y));

    // A comparison of two unknown values serves as an unknown condition. One known operand can be
    // enough to decide: true settles an or, false settles an and, and the opposite constants give
    // back the condition.
    const Value c = Value{f.Make(Opcode::IEqual32, {x, y})};
    EXPECT_EQ(f.Fold(Opcode::LogicalOr, {B(true), c}), B(true));
    EXPECT_EQ(f.Fold(Opcode::LogicalOr, {c, B(false)}), c);
    EXPECT_EQ(f.Fold(Opcode::LogicalAnd, {c, B(false)}), B(false));
    EXPECT_EQ(f.Fold(Opcode::LogicalAnd, {B(true), c}), c);
    EXPECT_EQ(f.Fold(Opcode::LogicalNot, {B(false)}), B(true));
    // Two negations cancel, so the result is the original condition and not a new instruction.
    const Value not_c = Value{f.Make(Opcode::LogicalNot, {c})};
    EXPECT_EQ(f.Fold(Opcode::LogicalNot, {not_c}), c);
}

// These rules look through the operand at the instruction that made it, so several of them return
// a value that existed before the fold.
TEST(ConstantPropagation, SelectsBitCastsAndBallots) {
    Folder f;
    const Value x = Value{f.Make(Opcode::GetUserData, {Value{ScalarReg{0}}})};
    const Value c = Value{f.Make(Opcode::IEqual32, {x, U(1)})};
    const Value fx = Value{f.Make(Opcode::BitCastF32U32, {x})};
    // A known condition is enough: the chosen arm is returned even though x is not an immediate.
    EXPECT_EQ(f.Fold(Opcode::SelectU32, {B(true), x, U(2)}), x);
    EXPECT_EQ(f.Fold(Opcode::SelectF32, {B(false), fx, F(2.0f)}), F(2.0f));
    // Choosing between true and false is the condition itself. The inverted form below is not
    // turned into a negation and stays a select.
    EXPECT_EQ(f.Fold(Opcode::SelectU1, {c, B(true), B(false)}), c);
    Inst* inverted = f.Make(Opcode::SelectU1, {c, B(false), B(true)});
    EXPECT_EQ(f.Fold(inverted), Value{inverted});
    // Casting to float and back gives the original x. For immediates the bits are reinterpreted
    // and not converted: 1.0 is 0x3F800000.
    EXPECT_EQ(f.Fold(Opcode::BitCastU32F32, {fx}), x);
    EXPECT_EQ(f.Fold(Opcode::BitCastU32F32, {F(1.0f)}), U(0x3F800000));
    EXPECT_EQ(f.Fold(Opcode::BitCastF32U32, {U(0x3F800000)}), F(1.0f));

    const Value ballot = Value{f.Make(Opcode::Ballot, {c})};
    // Asking a lane for its own bit in a ballot of c gives back that lane's c.
    EXPECT_EQ(f.Fold(Opcode::InverseBallot, {ballot}), c);
    // A mask with all bits set answers true for every lane and an empty one false. A mask with one
    // bit set depends on the lane, so that read has to stay.
    EXPECT_EQ(f.Fold(Opcode::InverseBallot, {U64(~uint64_t{0})}), B(true));
    EXPECT_EQ(f.Fold(Opcode::InverseBallot, {U64(0)}), B(false));
    Inst* one = f.Make(Opcode::InverseBallot, {U64(1)});
    EXPECT_EQ(f.Fold(one), Value{one});
}

TEST(ConstantPropagation, Composites) {
    Folder f;
    const Value x = Value{f.Make(Opcode::GetUserData, {Value{ScalarReg{0}}})};
    const Value y = Value{f.Make(Opcode::GetUserData, {Value{ScalarReg{1}}})};
    // The components are two unknown values and an immediate, so an extract can be seen to return
    // either kind. The second vector exists to supply an extract from the wrong source.
    const Value v = Value{f.Make(Opcode::CompositeConstructU32x3, {x, y, U(9)})};
    const Value w = Value{f.Make(Opcode::CompositeConstructU32x3, {y, y, y})};
    const auto extract = [&](Value vec, uint32_t i) { return Value{f.Make(Opcode::CompositeExtractU32x3, {vec, U(i)})}; };

    EXPECT_EQ(f.Fold(Opcode::CompositeExtractU32x3, {v, U(1)}), y);
    EXPECT_EQ(f.Fold(Opcode::CompositeExtractU32x3, {v, U(2)}), U(9));
    // An index past the components has no value to give.
    Inst* past = f.Make(Opcode::CompositeExtractU32x3, {v, U(3)});
    EXPECT_EQ(f.Fold(past), Value{past});

    const Value e0 = extract(v, 0), e1 = extract(v, 1), e2 = extract(v, 2);
    // Putting the three components of one vector back in order gives that vector. The rule needs
    // both the order and the common source: swapped indices, or a last component taken from w,
    // leave the construct as it is.
    EXPECT_EQ(f.Fold(Opcode::CompositeConstructU32x3, {e0, e1, e2}), v);
    Inst* swapped = f.Make(Opcode::CompositeConstructU32x3, {e1, e0, e2});
    EXPECT_EQ(f.Fold(swapped), Value{swapped});
    Inst* mixed = f.Make(Opcode::CompositeConstructU32x3, {e0, e1, extract(w, 2)});
    EXPECT_EQ(f.Fold(mixed), Value{mixed});

    const Value base = Value{f.Make(Opcode::CompositeConstructU32x4, {x, x, x, x})};
    // Two inserts on top of a construct make a chain. Reading component 0 skips the insert at 1
    // and finds y in the one below. Reading component 3 skips both and ends at the construct,
    // which gives x.
    const Value ins0 = Value{f.Make(Opcode::CompositeInsertU32x4, {base, y, U(0)})};
    const Value ins1 = Value{f.Make(Opcode::CompositeInsertU32x4, {ins0, U(5), U(1)})};
    EXPECT_EQ(f.Fold(Opcode::CompositeExtractU32x4, {ins1, U(0)}), y);
    EXPECT_EQ(f.Fold(Opcode::CompositeExtractU32x4, {ins1, U(3)}), x);

    // A 64-bit immediate unpacks to a construct of its low and high halves.
    const Value unpacked = f.Fold(Opcode::UnpackUint2x32, {U64((uint64_t{1} << 32) | 2)});
    // The fold yields a new instruction here and not an immediate, and the checks below follow it.
    ASSERT_FALSE(unpacked.IsImmediate());
    EXPECT_EQ(unpacked.InstRef()->GetOpcode(), Opcode::CompositeConstructU32x2);
    EXPECT_EQ(unpacked.InstRef()->Arg(0), U(2));
    EXPECT_EQ(unpacked.InstRef()->Arg(1), U(1));
    // One register read fills both halves of the vector that is packed.
    const Value x64 = Value{f.Make(Opcode::GetUserData, {Value{ScalarReg{2}}})};
    const Value packed = Value{f.Make(Opcode::PackUint2x32, {Value{f.Make(Opcode::CompositeConstructU32x2, {x64, x64})}})};
    const Value round = Value{f.Make(Opcode::UnpackUint2x32, {packed})};
    // Unpacking a packed vector returns the vector that went in, the operand of the pack.
    EXPECT_EQ(f.Fold(round.InstRef()), packed.InstRef()->Arg(0));
    // The inner unpack is built but not folded, so this tests the cancelling pair and not the
    // folding of an immediate.
    EXPECT_EQ(f.Fold(Opcode::PackUint2x32, {Value{f.Make(Opcode::UnpackUint2x32, {U64(7)})}}), U64(7));
}

TEST(ConstantPropagation, InversePairsCancelOnlyWhereTheBitsComeBackExactly) {
    // Packing what an unpack produced gives back the packed word; the other way round would drop the
    // quantisation the shader asked for, and the signed normalised codes do not survive even the first way.
    struct Case {
        // The outer instruction takes the inner one's result. When the pair cancels, the value
        // that went into the inner one replaces both.
        Opcode outer;
        Opcode inner;
        bool folds;
    };
    const Case cases[] = {
        {Opcode::PackHalf2x16, Opcode::UnpackHalf2x16, true},
        {Opcode::UnpackHalf2x16, Opcode::PackHalf2x16, false},
        {Opcode::PackUnorm2x16, Opcode::UnpackUnorm2x16, true},
        {Opcode::UnpackUnorm2x16, Opcode::PackUnorm2x16, false},
        {Opcode::PackSnorm2x16, Opcode::UnpackSnorm2x16, false},
        {Opcode::PackUnorm4x8, Opcode::UnpackUnorm4x8, true},
        {Opcode::UnpackUnorm4x8, Opcode::PackUnorm4x8, false},
        {Opcode::PackSnorm4x8, Opcode::UnpackSnorm4x8, false},
        {Opcode::PackUint4x8, Opcode::UnpackUint4x8, true},
        {Opcode::PackUfloat10_11_11, Opcode::UnpackUfloat10_11_11, true},
        {Opcode::UnpackUfloat10_11_11, Opcode::PackUfloat10_11_11, false},
        {Opcode::PackUnorm2_10_10_10, Opcode::UnpackUnorm2_10_10_10, true},
        {Opcode::PackSnorm2_10_10_10, Opcode::UnpackSnorm2_10_10_10, false},
        {Opcode::ConvertF16F32, Opcode::ConvertF32F16, true},
        {Opcode::ConvertF32F16, Opcode::ConvertF16F32, false},
        {Opcode::PackDouble2x32, Opcode::UnpackDouble2x32, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(NameOf(c.outer));
        Folder f;
        // The inner instruction's input: an undefined value of its argument type stands for any computed value.
        const Type input_type = ArgTypeOf(c.inner, 0);
        // Void serves as the mark for a type that has no undefined opcode in this list, and the
        // branch below then builds a source from another instruction.
        const Opcode undef = input_type == Type::U32   ? Opcode::UndefU32
                             : input_type == Type::F32 ? Opcode::UndefF32
                                                       : Opcode::Void;
        Inst* source = undef != Opcode::Void ? f.Make(undef, {}) : nullptr;
        Inst* inner;
        if (source != nullptr) {
            inner = f.Make(c.inner, {Value{source}});
        } else {
            // Vector and F16/F64 inputs come from another instruction of that type.
            Inst* vec = nullptr;
            // Each source is an instruction whose result has the needed type, fed by an undefined
            // value. It may form a pair with the inner instruction, as UnpackHalf2x16 under
            // PackHalf2x16 does, but only the outer one goes through its rule, so that pair is
            // left as it is.
            switch (input_type) {
            case Type::F32x2:
                vec = f.Make(Opcode::UnpackHalf2x16, {Value{f.Make(Opcode::UndefU32, {})}});
                break;
            case Type::F32x3:
                vec = f.Make(Opcode::UnpackUfloat10_11_11, {Value{f.Make(Opcode::UndefU32, {})}});
                break;
            case Type::F32x4:
                vec = f.Make(Opcode::UnpackUnorm4x8, {Value{f.Make(Opcode::UndefU32, {})}});
                break;
            case Type::F16:
                vec = f.Make(Opcode::ConvertF16F32, {Value{f.Make(Opcode::UndefF32, {})}});
                break;
            case Type::F64:
                vec = f.Make(Opcode::PackDouble2x32, {Value{f.Make(Opcode::UndefU32x2, {})}});
                break;
            default:
                // Ends the test, so the code below does not run with a null source. A new pair
                // whose inner instruction takes another type needs its own case here.
                FAIL() << "no source for " << NameOf(input_type);
            }
            source = vec;
            inner = f.Make(c.inner, {Value{source}});
        }
        Inst* outer = f.Make(c.outer, {Value{inner}});
        const Value result = f.Fold(outer);
        // On a fold both instructions are skipped and the source is returned. Otherwise the phi
        // still points at the outer instruction.
        EXPECT_EQ(result, c.folds ? Value{source} : Value{outer});
    }
}

// Covers the three outcomes of a conditional discard: a false condition removes it, a true one
// makes it unconditional, and an unknown one leaves it conditional.
TEST(ConstantPropagation, ConditionalDiscards) {
    Cfg g(1);
    IREmitter ir = g.At(0);
    ir.Discard(ir.Imm1(false));
    ir.Discard(ir.Imm1(true));
    ir.Discard(ir.IEqual(ir.GetUserData(ScalarReg{0}), ir.Imm32(0u)));
    g.Finish();
    // The whole pass runs here and not one rule, because the result to check is the list of
    // instructions left in the block.
    ConstantPropagationPass(g.program().post_order_blocks);
    EXPECT_IR_OK(g.program(), false, "ConstantPropagationPass");
    // The never-taken discard folds away and leaves the block.
    EXPECT_EQ(shader_ir_test::Opcodes(*g.b[0]),
              (std::vector{Opcode::Discard, Opcode::GetUserData, Opcode::IEqual32, Opcode::DiscardCond}));
}

TEST(ConstantPropagation, SweepFoldsChainsInReversePostOrder) {
    // 0 -> 1: a chain of immediates spread over two blocks folds to one value in one sweep.
    Cfg g(2);
    // The pass is given the blocks in post order but has to visit block 0 first, or block 1 would
    // not yet see y as an immediate.
    g.Edge(0, 1);
    IREmitter a = g.At(0);
    // The chain runs 10 - 3 = 7, 7 + 1 = 8, 8 * 2 = 16 and 16 << 1 = 32, with the block boundary
    // between the 8 and the 16.
    const U32 x = a.ISub(a.Imm32(10u), a.Imm32(3u));
    const U32 y = a.IAdd(x, a.Imm32(1u));
    IREmitter b = g.At(1);
    const U32 z = b.ShiftLeftLogical(b.IMul(y, b.Imm32(2u)), b.Imm32(1u));
    // The store gives the chain a user that stays in the program, so the final value can be read
    // from its operand.
    b.SetAttribute(Attribute{}, b.BitCast<F32>(z), 0);
    g.Finish();
    ConstantPropagationPass(g.program().post_order_blocks);
    EXPECT_IR_OK(g.program(), false, "ConstantPropagationPass");
    const Inst& store = *std::ranges::find_if(*g.b[1], [](const Inst& i) { return i.GetOpcode() == Opcode::SetAttribute; });
    // The bit cast folds too, so the operand is the float whose bits are 32, not 32.0.
    EXPECT_EQ(store.Arg(1), Value{std::bit_cast<float>(32u)});
}

}  // namespace
