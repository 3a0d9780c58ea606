// Dead-code removal: what stays is exactly the side effects and what they are computed from.
#include "pass_test_util.h"
#include "shader_recompiler/ir/passes/passes.h"

namespace {

using namespace shader_passes_test;
using Shader::Optimization::DeadCodeEliminationPass;
using shader_ir_test::Opcodes;

// Each case fills a single block, runs the pass and compares the block's complete opcode list in
// order, so an instruction that wrongly stays fails just as one that wrongly goes. Immediates are
// operands rather than instructions, which is why no constant shows up in the expected lists.
TEST(DeadCodeElimination, KeepsExactlyWhatReachesASideEffect) {
    struct Case {
        const char* name;
        std::function<void(IREmitter&)> build;
        std::vector<Opcode> left;
    };
    const Case cases[] = {
        {"an unused register set and its value go",
         [](IREmitter& ir) { ir.SetScalarReg(ScalarReg{3}, ir.IAdd(ir.GetUserData(ScalarReg{0}), ir.Imm32(1u))); },
         {}},
        {"an image write keeps its whole chain",
         [](IREmitter& ir) {
             const U32 x = ir.GetUserData(ScalarReg{0});
             const U32 y = ir.IMul(ir.IAdd(x, ir.Imm32(1u)), x);
             const Value coords = ir.CompositeConstruct(y, y);
             const Value color =
                 ir.CompositeConstruct(ir.Imm32(0.0f), ir.Imm32(0.0f), ir.Imm32(0.0f), ir.Imm32(0.0f));
             // The write is the root here: coords, color and, through coords, the multiply, the
             // add and the user-data read stay because it reads them.
             ir.ImageWrite(ir.Imm32(0u), coords, ir.Imm32(0u), ir.Imm32(0u), color, {});
             ir.ISub(x, y);  // unused
         },
         {Opcode::GetUserData, Opcode::IAdd32, Opcode::IMul32, Opcode::CompositeConstructU32x2,
          Opcode::CompositeConstructF32x4, Opcode::ImageWrite}},
        {"a conditional discard keeps its condition; a discard has none",
         [](IREmitter& ir) {
             // The compare is read by the conditional discard alone, so it stays only if that
             // discard counts as a side effect. The read of register 1 below has no user and must
             // go, leaving a single GetUserData in the expected list.
             ir.Discard(ir.IEqual(ir.GetUserData(ScalarReg{0}), ir.Imm32(0u)));
             ir.GetUserData(ScalarReg{1});
             ir.Discard();
         },
         {Opcode::GetUserData, Opcode::IEqual32, Opcode::DiscardCond, Opcode::Discard}},
        {"Void leftovers go",
         [](IREmitter& ir) {
             const U32 x = ir.GetUserData(ScalarReg{0});
             // Nothing reads x, so the call matters for the instruction it leaves in the block,
             // not for any operand it rewrites. The barrier after it gives the block one survivor.
             x.InstRef()->ReplaceUsesWith(Value{1u});
             ir.Barrier();
         },
         {Opcode::Barrier}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cfg g(1);
        IREmitter ir = g.At(0);
        c.build(ir);
        g.Finish();
        DeadCodeEliminationPass(g.program());
        EXPECT_IR_OK(g.program(), false, "DeadCodeEliminationPass");
        EXPECT_EQ(Opcodes(*g.b[0]), c.left);
    }
}

// Use counts alone cannot find this dead code: dead_phi and its add read each other, so each still
// has a use. Only a search that starts from the side effects leaves both unmarked.
TEST(DeadCodeElimination, DeadLoopCycleGoesUnreachableBlocksStay) {
    // 0 -> 1 <-> 2, 1 -> 3; block 4 is unreachable. A loop phi feeding only its own update is removed, the live
    // counter that a store reads stays.
    Cfg g(5);
    g.Edge(0, 1).Edge(1, 2).Edge(1, 3).Edge(2, 1);
    // Inserting at end() keeps creation order, so dead_phi comes before live_phi. Both start
    // without operands because the adds they read are built later, in block 2, and need the phis
    // first.
    Inst* dead_phi = &*g.b[1]->PrependNewInst(g.b[1]->end(), Opcode::Phi, {}, static_cast<uint32_t>(Type::U32));
    Inst* live_phi = &*g.b[1]->PrependNewInst(g.b[1]->end(), Opcode::Phi, {}, static_cast<uint32_t>(Type::U32));
    // The final argument false asks for an unsigned compare, hence ULessThan32 in the expected
    // list. The compare survives through the ConditionRef that reads it.
    g.At(1).ConditionRef(g.At(1).ILessThan(U32{Value{live_phi}}, g.At(1).Imm32(4u), false));
    const U32 dead_next = g.At(2).IAdd(U32{Value{dead_phi}}, g.At(2).Imm32(1u));
    const U32 live_next = g.At(2).IAdd(U32{Value{live_phi}}, g.At(2).Imm32(1u));
    dead_phi->AddPhiOperand(g.b[0], Value{0u});
    dead_phi->AddPhiOperand(g.b[2], dead_next);
    live_phi->AddPhiOperand(g.b[0], Value{0u});
    live_phi->AddPhiOperand(g.b[2], live_next);
    g.At(3).SetAttribute(Attribute{}, g.At(3).BitCast<F32>(U32{Value{live_phi}}), 0);
    // Nothing reads this add, and in a reachable block it would be removed. Its survival, checked
    // below, shows that the pass leaves the unreachable block's contents alone.
    g.At(4).IAdd(g.At(4).Imm32(1u), g.At(4).Imm32(2u));
    g.Finish();
    DeadCodeEliminationPass(g.program());
    EXPECT_IR_OK(g.program(), false, "DeadCodeEliminationPass");
    EXPECT_EQ(Opcodes(*g.b[1]), (std::vector{Opcode::Phi, Opcode::ULessThan32, Opcode::ConditionRef}));
    // The two phis have the same opcode, so the opcode list cannot tell which one was removed;
    // comparing the pointer does. The check of the add's first argument in block 2 does the same
    // for the two adds.
    EXPECT_EQ(&g.b[1]->front(), live_phi);
    EXPECT_EQ(Opcodes(*g.b[2]), std::vector{Opcode::IAdd32});
    EXPECT_EQ(g.b[2]->front().Arg(0), Value{live_phi});
    EXPECT_EQ(Opcodes(*g.b[4]), std::vector{Opcode::IAdd32});
    // Both phis start from the immediate 0, so block 0 never held an instruction and must not gain
    // one.
    EXPECT_TRUE(g.b[0]->empty());
}

TEST(DeadCodeElimination, RemovedCodeLeavesExactUseListsBehind) {
    {
        SCOPED_TRACE("a dead loop cycle that reads a live value");
        // 0 -> 1 <-> 2, 1 -> 3, every block reachable. The dead cycle's update reads the live counter, whose use
        // list must lose that record while the cycle's own records go with it.
        Cfg g(4);
        g.Edge(0, 1).Edge(1, 2).Edge(1, 3).Edge(2, 1);
        Inst* dead_phi = &*g.b[1]->PrependNewInst(g.b[1]->end(), Opcode::Phi, {}, static_cast<uint32_t>(Type::U32));
        Inst* live_phi = &*g.b[1]->PrependNewInst(g.b[1]->end(), Opcode::Phi, {}, static_cast<uint32_t>(Type::U32));
        g.At(1).ConditionRef(g.At(1).ILessThan(U32{Value{live_phi}}, g.At(1).Imm32(4u), false));
        const U32 live_next = g.At(2).IAdd(U32{Value{live_phi}}, g.At(2).Imm32(1u));
        // Before the pass live_next has two uses, one from live_phi and one from this add, so
        // removing the add has to take exactly one away.
        const U32 dead_next = g.At(2).IAdd(U32{Value{dead_phi}}, live_next);
        dead_phi->AddPhiOperand(g.b[0], Value{0u});
        dead_phi->AddPhiOperand(g.b[2], dead_next);
        live_phi->AddPhiOperand(g.b[0], Value{0u});
        live_phi->AddPhiOperand(g.b[2], live_next);
        g.At(3).SetAttribute(Attribute{}, g.At(3).BitCast<F32>(U32{Value{live_phi}}), 0);
        g.Finish();
        DeadCodeEliminationPass(g.program());
        EXPECT_IR_OK(g.program(), false, "DeadCodeEliminationPass");
        EXPECT_EQ(Opcodes(*g.b[2]), std::vector{Opcode::IAdd32});
        // The remaining use is live_phi's operand for the edge from block 2.
        EXPECT_EQ(live_next.InstRef()->UseCount(), 1u);
        // The three uses are the compare in block 1, the add in block 2 and the bit cast in block
        // 3.
        EXPECT_EQ(live_phi->UseCount(), 3u);
    }
    {
        SCOPED_TRACE("a dead phi that reads a value of an unreachable block");
        // 0 -> 1 and 2 -> 1, block 2 unreachable: its value stays, without the removed phi's use.
        Cfg g(3);
        g.Edge(0, 1).Edge(2, 1);
        const U32 unreachable = g.At(2).IAdd(g.At(2).GetUserData(ScalarReg{0}), g.At(2).Imm32(2u));
        Inst* phi = &*g.b[1]->PrependNewInst(g.b[1]->end(), Opcode::Phi, {}, static_cast<uint32_t>(Type::U32));
        phi->AddPhiOperand(g.b[0], Value{0u});
        phi->AddPhiOperand(g.b[2], unreachable);
        // Block 1 needs a side effect of its own, so that the expected list shows the phi gone and
        // the barrier kept.
        g.At(1).Barrier();
        g.Finish();
        DeadCodeEliminationPass(g.program());
        EXPECT_IR_OK(g.program(), false, "DeadCodeEliminationPass");
        EXPECT_EQ(Opcodes(*g.b[1]), std::vector{Opcode::Barrier});
        EXPECT_EQ(Opcodes(*g.b[2]), (std::vector{Opcode::GetUserData, Opcode::IAdd32}));
        // The phi was the add's only user, so dropping its operand must bring the use list down to
        // empty although the add itself stays in block 2.
        EXPECT_FALSE(unreachable.InstRef()->HasUses());
    }
}

}  // namespace
