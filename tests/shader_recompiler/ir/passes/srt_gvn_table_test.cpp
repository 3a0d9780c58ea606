/*
 * Checks that the value-numbering table gives two values the same number exactly when they are the
 * same computation, and that its hash of number vectors gives fixed results. Each case builds a
 * pair of values in a fresh program and numbers them in a fresh table, so nothing carries over
 * between cases. The cases compare numbers with one another and never expect a particular one.
 */
#include <functional>

#include "srt_test_util.h"
#include "shader_recompiler/ir/passes/srt_gvn_table.h"

namespace shader_srt_test {
namespace {

using Shader::Optimization::SrtGvnTable;

struct NumberingCase {
    const char* name;
    std::function<std::pair<Value, Value>(SrtProgram&)> build;
    bool same;
};

BufferInstInfo SharpSource(bool set) {
    BufferInstInfo info{};
    info.sharp_source = set ? 1 : 0;
    return info;
}

TEST(SrtGvnTable, EqualNumbersExactlyForEqualComputations) {
    const NumberingCase cases[] = {
        {"user data of one register, read twice", [](SrtProgram& p) {
             return std::pair<Value, Value>{p.ir.GetUserData(S(3)), p.ir.GetUserData(S(3))};
         }, true},
        {"user data of two registers", [](SrtProgram& p) {
             return std::pair<Value, Value>{p.ir.GetUserData(S(3)), p.ir.GetUserData(S(4))};
         }, false},
        {"separate but identical address computations", [](SrtProgram& p) {
             // Each call emits new instructions, so the two reads share no operand instruction and
             // can match only by having their operands numbered recursively.
             const Value a = p.ir.ReadConst(p.RootPointer(0), p.ir.IAdd(p.X(), p.ir.Imm32(4u)));
             const Value b = p.ir.ReadConst(p.RootPointer(0), p.ir.IAdd(p.X(), p.ir.Imm32(4u)));
             return std::pair{a, b};
         }, true},
        {"operand order counts, also for commutative operations", [](SrtProgram& p) {
             return std::pair<Value, Value>{p.ir.IAdd(p.X(), p.ir.Imm32(4u)), p.ir.IAdd(p.ir.Imm32(4u), p.X())};
         }, false},
        {"constant-buffer reads differing only in sharp_source", [](SrtProgram& p) {
             const Value handle = p.RootPointer(0);
             // The flag is part of the instruction's identity: handle and index are equal here,
             // and merging the reads would lose the mark on one of them.
             return std::pair<Value, Value>{p.ir.ReadConstBuffer(handle, p.ir.Imm32(1u), SharpSource(true)),
                                            p.ir.ReadConstBuffer(handle, p.ir.Imm32(1u), SharpSource(false))};
         }, false},
        {"equal immediates", [](SrtProgram& p) {
             return std::pair<Value, Value>{p.ir.Imm32(7u), p.ir.Imm32(7u)};
         }, true},
        {"immediates of equal bits but different types", [](SrtProgram& p) {
             return std::pair<Value, Value>{p.ir.Imm32(7u), Value{uint64_t{7}}};
         }, false},
        {"un-numbered instructions equal only themselves", [](SrtProgram& p) {
             // The two ReadFirstLane instructions get different numbers, and the additions over
             // them differ as a result.
             return std::pair<Value, Value>{p.ir.IAdd(p.ir.ReadFirstLane(p.X()), p.ir.Imm32(1u)),
                                            p.ir.IAdd(p.ir.ReadFirstLane(p.X()), p.ir.Imm32(1u))};
         }, false},
    };
    for (const NumberingCase& c : cases) {
        SCOPED_TRACE(c.name);
        SrtProgram p;
        SrtGvnTable table;
        const auto [a, b] = c.build(p);
        const uint32_t first = table.GetValueNumber(a);
        EXPECT_EQ(table.GetValueNumber(b) == first, c.same);
        // Asks for the first value again after the second was numbered, so a later insertion must
        // not renumber it.
        EXPECT_EQ(table.GetValueNumber(a), first) << "numbers are stable";
    }
}

TEST(SrtGvnTable, HashOfInstructionVectors) {
    const SrtGvnTable::HashInstVector hash;
    EXPECT_EQ(hash({0}), 0x9E3779B9u);
    EXPECT_EQ(hash({1}), 1u ^ (0x9E3779B9u + 64u));
    // Starting from 0, each step is h = v ^ (h + 0x9E3779B9 + (v << 6) + (v >> 2)). The shifts
    // apply to the element v and not to the running hash; for v = 2 they add 128 and 0.
    const uint32_t h1 = 2u ^ (0x9E3779B9u + (2u << 6) + (2u >> 2));
    EXPECT_EQ(hash({2, 300}), 300u ^ (h1 + 0x9E3779B9u + (300u << 6) + (300u >> 2)));
}

}  // namespace
}  // namespace shader_srt_test
