// Phi simplification (sinking a shared operation, merging identical webs) and phi lowering to registers.
#include "pass_test_util.h"
#include "shader_recompiler/ir/passes/passes.h"

namespace {

using namespace shader_passes_test;
using Shader::Optimization::LowerPhisToRegsPass;
using Shader::Optimization::PhiSimplificationPass;

// Inserts an operandless phi in front of everything already in the block, so the phi created last
// comes first; several tests below depend on that order. The caller adds the operands later with
// AddPhiOperand, which lets a loop phi be created before its back-edge value exists.
Inst* NewPhi(Block& block, Type type, RegTag tag = {}) {
    Inst* phi = &*block.PrependNewInst(block.begin(), Opcode::Phi, {}, static_cast<uint32_t>(type));
    phi->SetRegTag(tag);
    return phi;
}

// Makes a value observable by writing it to the default attribute. The store takes an F32, so a U1
// first becomes 1 or 0 through a select and an integer is bit-cast, which keeps its bits
// unchanged. The value has to be U1, U32 or F32.
void Output(IREmitter ir, const Value& value, uint32_t comp) {
    const Value u = value.Type() == Type::U1 ? ir.Select(U1{value}, ir.Imm32(1u), ir.Imm32(0u)) : value;
    const F32 f = u.Type() == Type::F32 ? F32{u} : ir.BitCast<F32>(U32{u});
    ir.SetAttribute(Attribute{}, f, comp);
}

// 0 -> 1 (header) -> 2 (body) -> 1, 1 -> 3 (exit); the header counts three rounds with a phi counter.
struct Loop {
    Cfg g{4};
    Inst* counter;

    Loop() {
        g.Edge(0, 1).Edge(1, 2).Edge(1, 3).Edge(2, 1);
        counter = NewPhi(*g.b[1], Type::U32);
        counter->AddPhiOperand(g.b[0], Value{0u});
        IREmitter header = g.At(1);
        // The compare holds for 0, 1 and 2 and fails at 3, so the body runs three times and the
        // header four.
        header.ConditionRef(header.ILessThan(U32{Value{counter}}, header.Imm32(3u), false));
    }
    // Adds the back-edge increment and finishes the graph, so a test calls it last, after emitting
    // its own instructions and before Run or a pass. The operand for block 2 follows the one for
    // block 0, the same order the tests use for their own header phis.
    void CloseCounter() {
        counter->AddPhiOperand(g.b[2], g.At(2).IAdd(U32{Value{counter}}, g.At(2).Imm32(1u)));
        g.Finish();
    }
    // Fills all sixteen inputs with one value, so it does not matter which user-data register a
    // test reads. The result is a list of output bit patterns that can be compared before and
    // after a pass.
    std::vector<uint64_t> Run(uint32_t input) {
        std::array<uint32_t, 16> inputs{};
        inputs.fill(input);
        return Interpreter{inputs}.Run(g.program());
    }
};

// The loop carries u0 as a float, casts it back, adds 1 and casts it again. Both incoming values
// of p come from the same cast, so p can carry the integers and one cast can sit behind it. With
// input 0x3F800000 the three rounds leave 0x3F800003.
TEST(PhiSimplification, SinksALoopCarriedBitCastBehindTheHeaderPhis) {
    Loop l;
    Cfg& g = l.g;
    const U32 u0 = g.At(0).GetUserData(ScalarReg{0});
    const F32 c0 = g.At(0).BitCast<F32>(u0);
    // The tag names a scalar register for the float value; it is expected to be gone once p
    // carries the uncast integer.
    Inst* p = NewPhi(*g.b[1], Type::F32, RegTag{RegType::ScalarReg, 4, 0});
    IREmitter body = g.At(2);
    const U32 t = body.BitCast<U32>(F32{Value{p}});
    const U32 u1 = body.IAdd(t, body.Imm32(1u));
    const F32 c1 = body.BitCast<F32>(u1);
    p->AddPhiOperand(g.b[0], c0);
    p->AddPhiOperand(g.b[2], c1);
    Output(g.At(3), Value{p}, 0);
    l.CloseCounter();
    // Taken before the pass, because the pass rewrites the same program in place.
    const auto before = l.Run(0x3F800000);

    PhiSimplificationPass(g.program());
    EXPECT_IR_OK(g.program(), true, "PhiSimplificationPass");
    EXPECT_EQ(l.Run(0x3F800000), before);
    EXPECT_EQ(p->Type(), Type::U32);
    EXPECT_EQ(p->GetRegTag().reg_type, RegType::None);
    EXPECT_EQ(p->Arg(0), u0);
    EXPECT_EQ(p->Arg(1), u1);
    // One cast, right after the header's phis, serves every former user.
    const auto first_non_phi = std::ranges::find_if(*g.b[1], [](const Inst& i) { return i.GetOpcode() != Opcode::Phi; });
    EXPECT_EQ(first_non_phi->GetOpcode(), Opcode::BitCastF32U32);
    EXPECT_EQ(first_non_phi->Arg(0), Value{p});
    // The two users are the cast t in the body and the attribute store in the exit block.
    EXPECT_EQ(first_non_phi->UseCount(), 2u);
    EXPECT_EQ(t.InstRef()->Arg(0), Value{&*first_non_phi});
}

// Runs one diamond per row and checks whether the operation feeding both sides of the merge phi
// moves below it. The first row alone qualifies: same opcode, same component index, and a value
// operand that a phi can carry.
TEST(PhiSimplification, SinksOnlyOneSharedPureOperationOfValues) {
    // A diamond 0 -> 1, 2 -> 3 whose merge phi takes one incoming value from each side.
    struct Case {
        const char* name;
        std::function<std::pair<Value, Value>(IREmitter&, IREmitter&)> incoming;
        bool sinks;
    };
    // Components 1 and 2 hold different values (x and 3), so which one is extracted matters.
    const auto vec = [](IREmitter& ir) {
        const U32 x = ir.GetUserData(ScalarReg{0});
        return ir.CompositeConstruct(x, x, ir.Imm32(3u), x);
    };
    const Case cases[] = {
        {"extracts of one component", [&](IREmitter& a, IREmitter& b) {
             // Both extracts carry index 2, so one extract from a phi of the two vectors gives the
             // same result.
             return std::pair{a.CompositeExtract(vec(a), 2), b.CompositeExtract(vec(b), 2)};
         }, true},
        {"extracts of two components", [&](IREmitter& a, IREmitter& b) {
             return std::pair{a.CompositeExtract(vec(a), 2), b.CompositeExtract(vec(b), 1)};
         }, false},
        {"two opcodes", [](IREmitter& a, IREmitter& b) {
             // Both operations take a U32 and give a U32, so the types match and the opcode alone
             // keeps them apart.
             return std::pair<Value, Value>{a.BitwiseNot(a.GetUserData(ScalarReg{0})), b.BitCount(b.GetUserData(ScalarReg{0}))};
         }, false},
        {"an immediate", [](IREmitter& a, IREmitter&) {
             // An immediate has no instruction behind it, so the two sides share no operation that
             // could sink.
             return std::pair<Value, Value>{a.BitwiseNot(a.GetUserData(ScalarReg{0})), Value{5u}};
         }, false},
        {"two-argument operations", [](IREmitter& a, IREmitter& b) {
             // The opcode and the added 1 agree, yet nothing may move: an equal second operand is
             // enough for an extract's index, not for an add.
             return std::pair<Value, Value>{a.IAdd(a.GetUserData(ScalarReg{0}), a.Imm32(1u)),
                                            b.IAdd(b.GetUserData(ScalarReg{1}), b.Imm32(1u))};
         }, false},
        {"inverse ballots", [](IREmitter& a, IREmitter& b) {
             const auto mask = [](IREmitter& ir) { return U64{ir.Select(ir.IEqual(ir.GetUserData(ScalarReg{0}), ir.Imm32(0u)), ir.Imm64(uint64_t{1}), ir.Imm64(uint64_t{0}))}; };
             return std::pair<Value, Value>{a.InverseBallot(mask(a)), b.InverseBallot(mask(b))};
         }, false},
        // The operand of GetUserData is a register name, not a value that a phi could carry.
        {"user-data reads", [](IREmitter& a, IREmitter& b) {
             return std::pair<Value, Value>{a.GetUserData(ScalarReg{2}), b.GetUserData(ScalarReg{3})};
         }, false},
        // The incoming atomics stay in the program; sinking would add a third increment.
        {"shared atomics", [](IREmitter& a, IREmitter& b) {
             return std::pair<Value, Value>{a.SharedAtomicInc<U32>(a.Imm32(0u), false),
                                            b.SharedAtomicInc<U32>(b.Imm32(4u), false)};
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cfg g(4);
        g.Edge(0, 1).Edge(0, 2).Edge(1, 3).Edge(2, 3);
        g.At(0).ConditionRef(g.At(0).IEqual(g.At(0).GetUserData(ScalarReg{5}), g.At(0).Imm32(0u)));
        IREmitter a = g.At(1);
        IREmitter b = g.At(2);
        const auto [va, vb] = c.incoming(a, b);
        // The type comes from the incoming value, since the rows produce U1 as well as U32.
        Inst* phi = NewPhi(*g.b[3], va.Type());
        phi->AddPhiOperand(g.b[1], va);
        phi->AddPhiOperand(g.b[2], vb);
        Output(g.At(3), Value{phi}, 0);
        g.Finish();
        // Measured after Finish and before the pass, so the difference below counts just what the
        // pass adds to the merge block.
        const size_t merge_size = g.b[3]->size();
        PhiSimplificationPass(g.program());
        EXPECT_IR_OK(g.program(), true, "PhiSimplificationPass");
        // A sunk operation leaves its own input as the phi operand, so a changed Arg(0) shows that
        // it moved.
        EXPECT_EQ(phi->Arg(0) != va, c.sinks);
        EXPECT_EQ(g.b[3]->size(), merge_size + (c.sinks ? 1 : 0));
        if (c.sinks) {
            // The phi now chooses between the two whole vectors, and the extract behind it keeps
            // index 2 as an immediate.
            EXPECT_EQ(phi->Type(), Type::U32x4);
            const Inst& sunk = *std::next(g.b[3]->begin());
            EXPECT_EQ(sunk.GetOpcode(), Opcode::CompositeExtractU32x4);
            EXPECT_EQ(sunk.Arg(1), Value{2u});
        }
    }
}

TEST(PhiSimplification, IncomingValueComputedFromTheWebItselfStays) {
    // p = -a on entry and -p around the loop: after three rounds p is a again. Sinking the negation would
    // make the web carry a alone and give -a.
    Loop l;
    Cfg& g = l.g;
    const F32 a = g.At(0).BitCast<F32>(g.At(0).GetUserData(ScalarReg{0}));
    const F32 n0 = F32{g.At(0).FPNeg(a)};
    Inst* p = NewPhi(*g.b[1], Type::F32);
    const F32 n1 = F32{g.At(2).FPNeg(F32{Value{p}})};
    p->AddPhiOperand(g.b[0], n0);
    p->AddPhiOperand(g.b[2], n1);
    Output(g.At(3), Value{p}, 0);
    l.CloseCounter();
    const auto before = l.Run(0x3F800000);
    // With a = 1.0, p goes through -1, 1, -1, 1 and leaves the loop as 1.0. Pinning the number
    // makes sure the reference itself is right before the pass is compared with it.
    ASSERT_EQ(before, (std::vector<uint64_t>{0x3F800000}));
    PhiSimplificationPass(g.program());
    EXPECT_IR_OK(g.program(), true, "PhiSimplificationPass");
    EXPECT_EQ(l.Run(0x3F800000), before);
}

TEST(PhiSimplification, MergesIdenticalWebsOnly) {
    // Two phis in one merge block; merged, the second one's users move to the first.
    const uint64_t collide_a = 0x83d0657ebf6ba1e9ull;
    const uint64_t collide_b = 0x254a5ba26d7cd4c7ull;
    // Keeps the collision row meaningful: if the hash changes and the two constants no longer
    // collide, the test stops here instead of passing without a real collision.
    ASSERT_EQ(Value{collide_a}.Hash(), Value{collide_b}.Hash());
    struct Case {
        const char* name;
        std::array<Value, 2> p, q;
        bool merged;
    };
    const Case cases[] = {
        {"same immediates", {Value{1u}, Value{2u}}, {Value{1u}, Value{2u}}, true},
        {"immediates in another order", {Value{1u}, Value{2u}}, {Value{2u}, Value{1u}}, false},
        {"different immediates with one hash", {Value{collide_a}, Value{uint64_t{0}}}, {Value{collide_b}, Value{uint64_t{0}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cfg g(4);
        g.Edge(0, 1).Edge(0, 2).Edge(1, 3).Edge(2, 3);
        // The collision row holds 64-bit immediates, so its phis are U64 while those of the other
        // rows are U32.
        const Type type = c.p[0].Type();
        Inst* p = NewPhi(*g.b[3], type);
        Inst* q = NewPhi(*g.b[3], type);
        for (size_t i = 0; i < 2; ++i) {
            p->AddPhiOperand(g.b[1 + i], c.p[i]);
            q->AddPhiOperand(g.b[1 + i], c.q[i]);
        }
        IREmitter ir = g.At(3);
        const auto use = [&](Inst* phi) {
            // For a U64 phi this takes the low 32 bits, since the add and the cast below work on
            // U32.
            const Value v = type == Type::U64 ? ir.CompositeExtract(ir.UnpackUint2x32(U64{Value{phi}}), 0)
                                              : Value{phi};
            return ir.BitCast<F32>(U32{ir.IAdd(U32{v}, ir.Imm32(0u))});
        };
        ir.SetAttribute(Attribute{}, use(p), 0);
        ir.SetAttribute(Attribute{}, use(q), 1);
        g.Finish();
        PhiSimplificationPass(g.program());
        EXPECT_IR_OK(g.program(), true, "PhiSimplificationPass");
        // The web found first (q, the first phi of the block) leads.
        EXPECT_TRUE(q->HasUses());
        // After a merge p has lost its users to q; otherwise both phis keep their own.
        EXPECT_EQ(p->HasUses(), !c.merged);
    }
}

TEST(PhiSimplification, MergedLoopWebsShareTheirBallots) {
    // Two webs carry the same values around one loop; each feeds a Ballot in the exit.
    Loop l;
    Cfg& g = l.g;
    const U1 x = g.At(0).IEqual(g.At(0).GetUserData(ScalarReg{0}), g.At(0).Imm32(0u));
    const U1 y = g.At(2).IEqual(g.At(2).GetUserData(ScalarReg{1}), g.At(2).Imm32(0u));
    Inst* p = NewPhi(*g.b[1], Type::U1);
    Inst* q = NewPhi(*g.b[1], Type::U1);
    // Both phis get the same values from the same blocks in the same order, which makes their webs
    // identical.
    for (Inst* phi : {p, q}) {
        phi->AddPhiOperand(g.b[0], x);
        phi->AddPhiOperand(g.b[2], y);
    }
    IREmitter exit = g.At(3);
    const U64 bp = exit.Ballot(U1{Value{p}});
    const U64 bq = exit.Ballot(U1{Value{q}});
    Output(exit, exit.BallotFindLsb(bp), 0);
    Output(exit, exit.BallotFindLsb(bq), 1);
    l.CloseCounter();
    PhiSimplificationPass(g.program());
    EXPECT_IR_OK(g.program(), true, "PhiSimplificationPass");
    // q, the first phi of the header, leads and p's users move to it; the earlier Ballot then serves both.
    EXPECT_FALSE(p->HasUses());
    // Opcode Void shows that bq was removed. The two uses of bp are the two BallotFindLsb
    // instructions, the second of which used to read bq.
    EXPECT_EQ(bq.InstRef()->GetOpcode(), Opcode::Void);
    EXPECT_EQ(bp.InstRef()->UseCount(), 2u);
}

TEST(LowerPhisToRegs, RegisterPhisReadTheirRegisterOthersGetAVirtualRegister) {
    // 0 -> 1, 2, 3 -> 4: a tagged VGPR phi and an untagged phi of three operands in block 4.
    Cfg g(5);
    g.Edge(0, 1).Edge(0, 2).Edge(0, 3).Edge(1, 4).Edge(2, 4).Edge(3, 4);
    // Created first, so the tagged phi ends up in front of it. The check for GetVectorRegister as
    // the first opcode of block 4 relies on this.
    Inst* untagged = NewPhi(*g.b[4], Type::U32);
    Inst* tagged = NewPhi(*g.b[4], Type::U32, RegTag{RegType::VectorReg, 9, 0});
    for (size_t i = 1; i <= 3; ++i) {
        const U32 v = g.At(i).GetUserData(ScalarReg{static_cast<uint32_t>(i)});
        // Makes the tag true: every predecessor leaves the phi's value in register 9, so a read of
        // that register in block 4 can replace the phi.
        g.At(i).SetVectorReg(VectorReg{9}, v);
        tagged->AddPhiOperand(g.b[i], v);
        // These constants sit in no register, so each predecessor needs a write to a virtual
        // register for them.
        untagged->AddPhiOperand(g.b[i], Value{static_cast<uint32_t>(i)});
    }
    Output(g.At(4), Value{tagged}, 0);
    Output(g.At(4), Value{untagged}, 1);
    g.Finish();
    // A start value other than 0 shows that the pass takes its register from this counter: it uses
    // number 3 and leaves 4, as one untagged phi needs one register.
    g.program().next_virtual_register = 3;
    std::array<uint32_t, 16> input{};
    input.fill(77);
    const auto before = Interpreter{input}.Run(g.program());

    LowerPhisToRegsPass(g.program());
    EXPECT_IR_OK(g.program(), false, "LowerPhisToRegsPass");
    EXPECT_EQ(Interpreter{input}.Run(g.program()), before);
    EXPECT_EQ(g.program().next_virtual_register, 4u);
    EXPECT_EQ(g.Count(4, Opcode::Phi), 0u);
    EXPECT_EQ(g.Count(4, Opcode::GetVectorRegister), 1u);
    EXPECT_EQ(g.Count(4, Opcode::GetVirtualRegister), 1u);
    EXPECT_EQ(shader_ir_test::Opcodes(*g.b[4])[0], Opcode::GetVectorRegister);
    for (size_t i = 1; i <= 3; ++i) {
        // The write comes last in its predecessor, behind the user-data read and the
        // vector-register write emitted above, and carries that path's own operand.
        const Inst& last = g.b[i]->back();
        EXPECT_EQ(last.GetOpcode(), Opcode::SetVirtualRegister);
        EXPECT_EQ(last.Arg(0).VirtualReg(), (VirtualReg{3, Type::U32}));
        EXPECT_EQ(last.Arg(1), Value{static_cast<uint32_t>(i)});
    }
}

}  // namespace
