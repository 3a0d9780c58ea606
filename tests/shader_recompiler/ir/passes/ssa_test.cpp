// SSA construction and repair on small graphs: the values that reads become, the phis left, the undefined values.
#include "pass_test_util.h"
#include "shader_recompiler/ir/passes/passes.h"

namespace {

using namespace shader_passes_test;
using Shader::Optimization::SsaRepairPass;
using Shader::Optimization::SsaRewritePass;

constexpr ScalarReg S0{0};
constexpr ScalarReg S1{1};

// The value that the first SetAttribute of a block writes, seen through a BitCastU32F32.
Value Written(Block& block) {
    for (Inst& inst : block)
        if (inst.GetOpcode() == Opcode::SetAttribute)
            return inst.Arg(1).InstRef()->Arg(0);
    return {};
}

void Use(IREmitter ir, const U32& value) {
    ir.SetAttribute(Attribute{}, ir.BitCast<F32>(value), 0);
}

TEST(SsaRewrite, ReadBeforeAnySetIsOneUndefinedValueAtTheEntry) {
    // 0 -> 1 -> 2: every read of s0 is the same UndefU32 at the start of the entry; SCC reads give UndefU1.
    Cfg g(3);
    g.Edge(0, 1).Edge(1, 2);
    Use(g.At(1), g.At(1).GetScalarReg(S0));
    Use(g.At(2), g.At(2).GetScalarReg(S0));
    g.At(2).ConditionRef(g.At(2).GetScc());
    g.Finish();
    SsaRewritePass(g.program());
    EXPECT_IR_OK(g.program(), true, "SsaRewritePass");
    ASSERT_EQ(g.b[0]->front().GetOpcode(), Opcode::UndefU1);
    const Value undef{&*std::next(g.b[0]->begin())};
    EXPECT_EQ(undef.InstRef()->GetOpcode(), Opcode::UndefU32);
    EXPECT_EQ(Written(*g.b[1]), undef);
    EXPECT_EQ(Written(*g.b[2]), undef);
    EXPECT_EQ(g.Count(0, Opcode::UndefU32), 1u);
}

TEST(SsaRewrite, TrivialPhisDisappear) {
    // s0 is set in the entry, possibly changed in block `change`, and read in the last block.
    struct Case {
        const char* name;
        size_t blocks;
        std::vector<std::pair<int, int>> edges;
        int change;  // -1: never
        size_t phis_left;
    };
    const Case cases[] = {
        {"diamond with the same value on both edges", 4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}, -1, 0},
        {"loop that leaves the variable alone", 4, {{0, 1}, {1, 2}, {1, 3}, {2, 1}}, -1, 0},
        {"loop that changes the variable", 4, {{0, 1}, {1, 2}, {1, 3}, {2, 1}}, 2, 1},
        // The inner header's phi uses the outer one; removing either re-examines the other.
        {"nested loops that leave the variable alone", 5, {{0, 1}, {1, 2}, {1, 4}, {2, 3}, {2, 1}, {3, 2}}, -1, 0},
        {"nested loops whose inner body changes it", 5, {{0, 1}, {1, 2}, {1, 4}, {2, 3}, {2, 1}, {3, 2}}, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cfg g(c.blocks);
        for (const auto& [from, to] : c.edges)
            g.Edge(from, to);
        const U32 entry_value = g.At(0).GetUserData(S1);
        g.At(0).SetScalarReg(S0, entry_value);
        for (size_t i = 1; i + 1 < c.blocks; ++i) {
            if (static_cast<int>(i) == c.change)
                g.At(i).SetScalarReg(S0, g.At(i).IAdd(g.At(i).GetScalarReg(S0), g.At(i).Imm32(1u)));
            g.At(i).ConditionRef(g.At(i).GetScc());
        }
        const size_t last = c.blocks - 1;
        Use(g.At(last), g.At(last).GetScalarReg(S0));
        g.Finish();
        SsaRewritePass(g.program());
        EXPECT_IR_OK(g.program(), true, "SsaRewritePass");
        size_t phis = 0;
        for (size_t i = 0; i < g.b.size(); ++i)
            phis += g.Count(i, Opcode::Phi);
        EXPECT_EQ(phis, c.phis_left);
        if (c.phis_left == 0) {
            EXPECT_EQ(Written(*g.b[last]), entry_value);
        }
    }
}

TEST(SsaRewrite, SetThenGetInOneBlockAndUntouchedVcc) {
    Cfg g(1);
    IREmitter ir = g.At(0);
    const U32 value = ir.GetUserData(S1);
    ir.SetScalarReg(S0, value);
    Use(ir, ir.GetScalarReg(S0));
    g.b[0]->AppendNewInst(Opcode::SetVcc, {Value{true}});
    g.b[0]->AppendNewInst(Opcode::GetVcc, {});
    ir.ConditionRef(U1{Value{&g.b[0]->back()}});
    g.Finish();
    SsaRewritePass(g.program());
    EXPECT_EQ(Written(*g.b[0]), value);
    EXPECT_EQ(g.Count(0, Opcode::GetVcc), 1u);
    EXPECT_EQ(g.Count(0, Opcode::SetVcc), 1u);
}

TEST(SsaRewrite, VirtualRegistersAreNamedByNumberAndType) {
    Cfg g(1);
    IREmitter ir = g.At(0);
    const U32 a = ir.GetUserData(S0);
    const F32 b = ir.Imm32(2.0f);
    ir.SetVirtualReg(VirtualReg{7, Type::U32}, a);
    ir.SetVirtualReg(VirtualReg{7, Type::F32}, b);
    const Value ra = ir.GetVirtualReg(VirtualReg{7, Type::U32});
    const Value rb = ir.GetVirtualReg(VirtualReg{7, Type::F32});
    const Value undef = ir.GetVirtualReg(VirtualReg{8, Type::U64});
    ir.SetAttribute(Attribute{}, ir.BitCast<F32>(U32{ra}), 0);
    ir.SetAttribute(Attribute{}, F32{rb}, 1);
    ir.ConditionRef(ir.IEqual(U64{undef}, ir.Imm64(uint64_t{0})));
    g.Finish();
    SsaRewritePass(g.program());
    EXPECT_IR_OK(g.program(), true, "SsaRewritePass");
    std::vector<Value> written;
    for (Inst& inst : *g.b[0])
        if (inst.GetOpcode() == Opcode::SetAttribute)
            written.push_back(inst.Arg(1));
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].InstRef()->Arg(0), a);
    EXPECT_EQ(written[1], b);
    EXPECT_EQ(g.b[0]->front().GetOpcode(), Opcode::UndefU64);
}

TEST(SsaRewrite, CycleOfSinglePredecessorBlocksEnds) {
    // 0 -> 1 merge; 2 <-> 3 unreachable from the entry, 3 -> 1. The phi of block 1 reads through the cycle,
    // whose first block gets a phi of only itself; that phi becomes an undefined value after the block's phis.
    Cfg g(4);
    g.Edge(0, 1).Edge(2, 3).Edge(3, 2).Edge(3, 1);
    g.At(0).SetScalarReg(S0, g.At(0).GetUserData(S1));
    Use(g.At(1), g.At(1).GetScalarReg(S0));
    g.Finish();
    SsaRewritePass(g.program());
    EXPECT_IR_OK(g.program(), true, "SsaRewritePass");
    ASSERT_EQ(g.Count(1, Opcode::Phi), 1u);
    const Inst& phi = g.b[1]->front();
    ASSERT_EQ(phi.NumArgs(), 2u);
    EXPECT_EQ(phi.Arg(1).InstRef()->GetOpcode(), Opcode::UndefU32);
    EXPECT_EQ(phi.Arg(1).InstRef()->GetParent(), g.b[2]);
    EXPECT_EQ(g.Count(2, Opcode::Phi), 0u);
}

TEST(SsaRewrite, VirtualRegistersOfEveryTypeHaveUndefinedValues) {
    // Phis and repaired values of any type become virtual registers. 0 -> 1 merge; 2 <-> 3 unreachable, 3 -> 1:
    // the phi of block 1 gets an undefined value at the entry and one after the self-phi of block 2.
    for (const Type type : {Type::U1, Type::U8, Type::U16, Type::U32, Type::U64, Type::F16, Type::F32, Type::F64,
                            Type::U32x2, Type::U32x3, Type::U32x4, Type::F32x2, Type::F32x3, Type::F32x4}) {
        SCOPED_TRACE(fmt::format("{}", type));
        Cfg g(4);
        g.Edge(0, 1).Edge(2, 3).Edge(3, 2).Edge(3, 1);
        IREmitter ir = g.At(1);
        ir.SetVirtualReg(VirtualReg{9, type}, ir.GetVirtualReg(VirtualReg{3, type}));
        g.Finish();
        SsaRewritePass(g.program());
        EXPECT_IR_OK(g.program(), true, "SsaRewritePass");
        const Inst& phi = g.b[1]->front();
        ASSERT_EQ(phi.GetOpcode(), Opcode::Phi);
        EXPECT_EQ(phi.Type(), type);
        ASSERT_EQ(phi.NumArgs(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            ASSERT_FALSE(phi.Arg(i).IsImmediate());
            EXPECT_EQ(phi.Arg(i).Type(), type);
            EXPECT_EQ(phi.Arg(i).InstRef()->GetParent(), g.b[i == 0 ? 0 : 2]);
        }
        EXPECT_EQ(g.b[1]->back().Arg(1), Value{const_cast<Inst*>(&phi)});
    }
}

TEST(SsaRepair, UsesOutsideTheDominatedBlocksGoThroughOneVirtualRegister) {
    // 0 -> 1, 2 -> 3. A value made in 1 is used in 1 itself, in 2 and in 3 (as after restructuring).
    Cfg g(4);
    g.Edge(0, 1).Edge(0, 2).Edge(1, 3).Edge(2, 3);
    const U32 input = g.At(0).GetUserData(S0);
    const U32 value = g.At(1).IAdd(input, g.At(1).Imm32(1u));
    Use(g.At(1), value);
    Use(g.At(2), value);
    Use(g.At(3), value);
    Use(g.At(3), input);
    g.Finish();
    g.program().next_virtual_register = 5;
    SsaRepairPass(g.program());
    EXPECT_IR_OK(g.program(), false, "SsaRepairPass");
    EXPECT_EQ(g.program().next_virtual_register, 6u);
    EXPECT_EQ(g.Count(1, Opcode::SetVirtualRegister), 1u);
    EXPECT_EQ(std::next(Block::InstructionList::s_iterator_to(*value.InstRef()))->GetOpcode(),
              Opcode::SetVirtualRegister);
    EXPECT_EQ(g.Count(0, Opcode::SetVirtualRegister), 0u);
    EXPECT_EQ(g.Count(2, Opcode::GetVirtualRegister), 1u);
    EXPECT_EQ(g.Count(3, Opcode::GetVirtualRegister), 1u);
    EXPECT_EQ(Written(*g.b[1]), value);
    EXPECT_EQ(Written(*g.b[2]).InstRef()->GetOpcode(), Opcode::GetVirtualRegister);
    EXPECT_EQ(Written(*g.b[2]).InstRef()->Arg(0).VirtualReg(), (VirtualReg{5, Type::U32}));

    // The second construction gives back SSA form: a phi in 3 over the value and an undefined value.
    for (Block* block : g.b)
        block->ClearRegDefs();
    SsaRewritePass(g.program());
    EXPECT_IR_OK(g.program(), true, "SsaRewritePass after repair");
    EXPECT_EQ(g.Count(3, Opcode::Phi), 1u);
    EXPECT_EQ(Written(*g.b[2]).InstRef()->GetOpcode(), Opcode::UndefU32);
}

}  // namespace
