// Read-lane elimination, inverse-ballot elimination and the lowering of GCN-specific operations.
#include <cmath>
#include <limits>

#include "lane_test_util.h"
#include "shader_recompiler/ir/passes/lane_passes.h"

namespace {

using namespace shader_lanes_test;
using Shader::Optimization::InverseBallotEliminationPass;
using Shader::Optimization::LowerHardwareIntrinsics;
using Shader::Optimization::ReadLaneEliminationPass;

// Inserting at the front keeps phis ahead of other instructions even when the block already has
// some. Operands are added later, since a loop's back-edge value often depends on the phi itself.
Inst* NewPhi(Block& block, Type type = Type::U32) {
    return &*block.PrependNewInst(block.begin(), Opcode::Phi, {}, static_cast<uint32_t>(type));
}

Inst* Undef(Block& block) {
    // Inserting before the end places the value after what is already in the block, so it has to
    // be created before the instruction that uses it.
    return &*block.PrependNewInst(block.end(), Opcode::UndefU32);
}

TEST(ReadLaneElimination, ReadsTheValueWrittenToTheLane) {
    // A case hands back the lane read it built and the value that should replace it.
    struct Built {
        Inst* read;
        Value expected;  // empty: the read stays
    };
    struct Case {
        const char* name;
        size_t blocks;
        std::function<Built(Cfg&)> build;
    };
    const Case cases[] = {
        {"through another lane's write", 1,
         [](Cfg& g) {
             IREmitter ir = g.At(0);
             const U32 v = ir.GetUserData(ScalarReg{0}), a = ir.GetUserData(ScalarReg{1}),
                       b = ir.GetUserData(ScalarReg{2});
             // Looking for lane 3, the pass must step over the outer write to lane 5 and stop at
             // the inner write to lane 3, which stored a.
             const U32 w = ir.WriteLane(ir.WriteLane(v, a, ir.Imm32(3u)), b, ir.Imm32(5u));
             return Built{ir.ReadLane(w, ir.Imm32(3u)).InstRef(), a};
         }},
        {"a history ending in another value stays", 1,
         [](Cfg& g) {
             IREmitter ir = g.At(0);
             const U32 v = ir.GetUserData(ScalarReg{0});
             // The write is to lane 5 and the read wants lane 3, so the search ends at v, which is
             // not a lane write and does not tell what a single lane holds.
             const U32 w = ir.WriteLane(v, ir.Imm32(7u), ir.Imm32(5u));
             return Built{ir.ReadLane(w, ir.Imm32(3u)).InstRef(), {}};
         }},
        {"an undefined value without a phi stays", 1,
         [](Cfg& g) {
             IREmitter ir = g.At(0);
             return Built{ir.ReadLane(U32{Value{Undef(*g.b[0])}}, ir.Imm32(0u)).InstRef(), {}};
         }},
        {"a computed lane stays", 1,
         [](Cfg& g) {
             IREmitter ir = g.At(0);
             const U32 w = ir.WriteLane(ir.GetUserData(ScalarReg{0}), ir.Imm32(7u), ir.Imm32(0u));
             return Built{ir.ReadLane(w, ir.GetUserData(ScalarReg{1})).InstRef(), {}};
         }},
        {"an immediate source stays", 1,
         [](Cfg& g) {
             IREmitter ir = g.At(0);
             return Built{ir.ReadLane(ir.Imm32(4u), ir.Imm32(0u)).InstRef(), {}};
         }},
        {"a write to a computed lane on the way stays", 1,
         [](Cfg& g) {
             IREmitter ir = g.At(0);
             const U32 a = ir.GetUserData(ScalarReg{1});
             // The outer write's lane is known only at run time and could be 3, in which case the
             // read must give 9. Skipping over it to reach a would be wrong.
             const U32 w = ir.WriteLane(ir.WriteLane(ir.GetUserData(ScalarReg{0}), a, ir.Imm32(3u)), ir.Imm32(9u),
                                        ir.GetUserData(ScalarReg{2}));
             return Built{ir.ReadLane(w, ir.Imm32(3u)).InstRef(), {}};
         }},
        {"a loop's lane write history", 3,
         [](Cfg& g) {
             // Block 1 loops to itself, and each turn writes lane 1 while the read after the loop
             // wants lane 0. The entry edge brings x, and the back edge leads past the write to
             // the phi again, so x is the only possible answer.
             g.Edge(0, 1).Edge(1, 1).Edge(1, 2);
             IREmitter entry = g.At(0);
             const U32 x = entry.GetUserData(ScalarReg{1});
             const U32 first = entry.WriteLane(U32{Value{Undef(*g.b[0])}}, x, entry.Imm32(0u));
             Inst* p = NewPhi(*g.b[1]);
             IREmitter body = g.At(1);
             // The latch write uses the phi, so the phi has to exist first and gets both operands
             // afterwards.
             const U32 latch = body.WriteLane(U32{Value{p}}, body.GetUserData(ScalarReg{2}), body.Imm32(1u));
             p->AddPhiOperand(g.b[0], first);
             p->AddPhiOperand(g.b[1], latch);
             IREmitter exit = g.At(2);
             return Built{exit.ReadLane(U32{Value{p}}, exit.Imm32(0u)).InstRef(), x};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cfg g(c.blocks);
        const Built built = c.build(g);
        // The add gives the read a user. Its first operand shows after the pass whether the read
        // was replaced.
        Inst* user = g.At(c.blocks - 1).IAdd(U32{Value{built.read}}, g.At(c.blocks - 1).Imm32(0u)).InstRef();
        g.Finish();
        ReadLaneEliminationPass(g.program());
        EXPECT_IR_OK(g.program(), true, "ReadLaneEliminationPass");
        if (built.expected.IsEmpty()) {
            EXPECT_EQ(user->Arg(0), Value{built.read});
            EXPECT_EQ(built.read->GetOpcode(), Opcode::ReadLane);
        } else {
            EXPECT_EQ(user->Arg(0), built.expected);
            // For one block, 1 % 1 is 0, so block 0 is counted twice, which is harmless as no phi
            // is expected. For the loop this adds blocks 2 and 1, and a helper phi left by the
            // pass would raise the sum above 1.
            EXPECT_EQ(g.Count(c.blocks - 1, Opcode::Phi) + g.Count(1 % c.blocks, Opcode::Phi), c.blocks == 3 ? 1u : 0u)
                << "only the guest phi is left";
        }
    }
}

TEST(ReadLaneElimination, UndefinedValueThroughAPhiBecomesAPhiOfTheLaneValues) {
    Cfg g(3);
    // Block 2 is reached straight from block 0, where the value is undefined, or through block 1,
    // where lane 2 has been written.
    g.Edge(0, 1).Edge(0, 2).Edge(1, 2);
    const U32 u{Value{Undef(*g.b[0])}};
    IREmitter then = g.At(1);
    const U32 x = then.GetUserData(ScalarReg{1});
    // The write is to lane 2, the lane read at the merge, so on this edge the lane's value is x.
    const U32 w = then.WriteLane(u, x, then.Imm32(2u));
    Inst* p = NewPhi(*g.b[2]);
    p->AddPhiOperand(g.b[0], u);
    p->AddPhiOperand(g.b[1], w);
    IREmitter merge = g.At(2);
    Inst* user = merge.IAdd(merge.ReadLane(U32{Value{p}}, merge.Imm32(2u)), merge.Imm32(0u)).InstRef();
    g.Finish();
    ReadLaneEliminationPass(g.program());
    EXPECT_IR_OK(g.program(), true, "ReadLaneEliminationPass");
    const Value v = user->Arg(0);
    // The two edges carry different lane values, so no single one can replace the read. The new
    // phi must keep the operand order of the old one: undefined from block 0, x from block 1.
    ASSERT_TRUE(v.IsPhi());
    EXPECT_EQ(v.InstRef()->Arg(0), u);
    EXPECT_EQ(v.InstRef()->Arg(1), x);
}

// The mask arithmetic of a few lane-dependent conditions, read back per lane, before and after the pass.
TEST(InverseBallotElimination, MaskArithmeticBecomesLaneBooleans) {
    // Each case builds a boolean from a mask made of the lane conditions a and b, and says how
    // many inverse ballots the pass must leave.
    struct Case {
        const char* name;
        std::function<U1(IREmitter&, const U1&, const U1&)> build;
        size_t inverse_ballots_left;
    };
    // All ones and zero mean the same boolean in every lane, so they can turn into a constant. The
    // constant 5 is true for lanes 0 and 2 alone, which no single boolean constant expresses, so
    // that case keeps its inverse ballot.
    const Case cases[] = {
        {"ballot", [](IREmitter& ir, const U1& a, const U1&) { return ir.InverseBallot(ir.Ballot(a)); }, 0},
        {"and of ballots",
         [](IREmitter& ir, const U1& a, const U1& b) {
             return ir.InverseBallot(ir.BitwiseAnd(ir.Ballot(a), ir.Ballot(b)));
         },
         0},
        {"xor, not and select",
         [](IREmitter& ir, const U1& a, const U1& b) {
             const U64 x{ir.BitwiseXor(ir.Ballot(a), ir.BitwiseNot(ir.Ballot(b)))};
             // The select's condition comes from user data, equal in all lanes, so choosing a
             // whole mask agrees with choosing each lane's own boolean.
             return ir.InverseBallot(
                 U64{ir.Select(ir.IEqual(ir.GetUserData(ScalarReg{0}), ir.Imm32(0u)), x, ir.Ballot(b))});
         },
         0},
        {"all ones", [](IREmitter& ir, const U1&, const U1&) { return ir.InverseBallot(ir.Imm64(~uint64_t{0})); }, 0},
        {"zero", [](IREmitter& ir, const U1&, const U1&) { return ir.InverseBallot(ir.Imm64(uint64_t{0})); }, 0},
        {"another constant stays",
         [](IREmitter& ir, const U1&, const U1&) { return ir.InverseBallot(ir.Imm64(uint64_t{5})); }, 1},
        {"pack of unpack",
         [](IREmitter& ir, const U1& a, const U1&) {
             return ir.InverseBallot(ir.PackUint2x32(ir.UnpackUint2x32(ir.Ballot(a))));
         },
         0},
        {"reassembled composite",
         [](IREmitter& ir, const U1& a, const U1&) {
             // Taking the words apart and joining them in the same order gives back the same mask,
             // so the pass may look through all four steps.
             const Value words = ir.UnpackUint2x32(ir.Ballot(a));
             return ir.InverseBallot(
                 ir.PackUint2x32(ir.CompositeConstruct(ir.CompositeExtract(words, 0), ir.CompositeExtract(words, 1))));
         },
         0},
        {"swapped composite stays",
         [](IREmitter& ir, const U1& a, const U1&) {
             // With the halves swapped, lane 0 reads the bit of lane 32 and the other way round. A
             // lane's own condition no longer answers the question, so the inverse ballot must
             // stay.
             const Value words = ir.UnpackUint2x32(ir.Ballot(a));
             return ir.InverseBallot(
                 ir.PackUint2x32(ir.CompositeConstruct(ir.CompositeExtract(words, 1), ir.CompositeExtract(words, 0))));
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> results[2];
        // The program is built afresh for each run because the pass changes it in place. The
        // untouched run supplies the expected results, and the flag doubles as the array index.
        for (const bool lowered : {false, true}) {
            Compute g;
            IREmitter ir = g.At(0);
            const U32 lane = ir.GetAttributeU32(Attribute::LocalInvocationIndex, 0);
            // One condition holds in even lanes, the other in lanes 0 to 39. The second one's edge
            // lies past lane 32, so the mask's two words differ and a mix-up between them can
            // show.
            const U1 a = ir.IEqual(ir.BitwiseAnd(lane, ir.Imm32(1u)), ir.Imm32(0u));
            const U1 b = ir.ILessThan(lane, ir.Imm32(40u), false);
            g.Out(ir, ir.Select(c.build(ir, a, b), ir.Imm32(1u), ir.Imm32(0u)));
            g.Finish();
            if (lowered) {
                InverseBallotEliminationPass(g.program());
                EXPECT_IR_OK(g.program(), true, "InverseBallotEliminationPass");
                EXPECT_EQ(g.Count(0, Opcode::InverseBallot), c.inverse_ballots_left);
            }
            results[lowered] = g.Run();
        }
        EXPECT_EQ(results[1], results[0]);
    }
}

TEST(InverseBallotElimination, SharedMaskConvertsOnce) {
    // Two inverse ballots share one mask; converting the mask separately for each would leave two
    // logical ors.
    Cfg g(1);
    IREmitter ir = g.At(0);
    const U64 mask{ir.BitwiseOr(ir.Ballot(ir.GetAttributeU1(Attribute::IsFrontFace, 0)), ir.Ballot(ir.Imm1(false)))};
    const U1 first = ir.InverseBallot(mask), second = ir.InverseBallot(mask);
    // The negations serve as users, whose operands show what each inverse ballot was replaced
    // with.
    Inst* u1 = ir.LogicalNot(first).InstRef();
    Inst* u2 = ir.LogicalNot(second).InstRef();
    g.Finish();
    InverseBallotEliminationPass(g.program());
    EXPECT_IR_OK(g.program(), true, "InverseBallotEliminationPass");
    EXPECT_EQ(g.Count(0, Opcode::LogicalOr), 1u);
    EXPECT_EQ(u1->Arg(0), u2->Arg(0));
}

TEST(InverseBallotElimination, LoopMaskPhiBecomesAConditionPhi) {
    Cfg g(3);
    g.Edge(0, 1).Edge(1, 1).Edge(1, 2);
    IREmitter entry = g.At(0);
    const U64 start = entry.Ballot(entry.GetAttributeU1(Attribute::IsFrontFace, 0));
    Inst* p = NewPhi(*g.b[1], Type::U64);
    IREmitter body = g.At(1);
    // The mask is inverted on every turn and depends on the phi, so the boolean phi has to exist
    // before its back-edge operand can be converted; converting operands first would go round
    // without end.
    const U64 next{body.BitwiseNot(U64{Value{p}})};
    p->AddPhiOperand(g.b[0], start);
    p->AddPhiOperand(g.b[1], next);
    Inst* user = g.At(2).LogicalNot(g.At(2).InverseBallot(U64{Value{p}})).InstRef();
    g.Finish();
    InverseBallotEliminationPass(g.program());
    EXPECT_IR_OK(g.program(), true, "InverseBallotEliminationPass");
    // The inverse ballot sits after the loop, yet its replacement must be a phi of booleans at the
    // loop header, with operands in the order entry, then latch.
    ASSERT_TRUE(user->Arg(0).IsPhi());
    const Inst* phi = user->Arg(0).InstRef();
    EXPECT_EQ(phi->Type(), Type::U1);
    EXPECT_EQ(phi->Arg(0).InstRef()->GetOpcode(), Opcode::GetAttributeU1);  // the entry ballot's condition
    EXPECT_EQ(phi->Arg(1).InstRef()->GetOpcode(), Opcode::LogicalNot);      // the latch's negation, per lane
    EXPECT_EQ(g.Count(0, Opcode::InverseBallot) + g.Count(1, Opcode::InverseBallot) + g.Count(2, Opcode::InverseBallot),
              0u);
}

// The pass also merges equal conversions. The two casts in block 0 become one, while the cast in
// block 1 stays even though block 0 runs before it.
TEST(InverseBallotElimination, MergesDuplicatesWithinABlockOnly) {
    Cfg g(2);
    g.Edge(0, 1);
    const U32 v = g.At(0).GetUserData(ScalarReg{0});
    const F32 a = g.At(0).BitCast<F32>(v), b = g.At(0).BitCast<F32>(v);
    const F32 c = g.At(1).BitCast<F32>(v);
    Inst* sum = g.At(1).FPAdd(g.At(1).FPAdd(a, b), c).InstRef();
    g.Finish();
    InverseBallotEliminationPass(g.program());
    EXPECT_IR_OK(g.program(), true, "InverseBallotEliminationPass");
    const Inst* inner = sum->Arg(0).InstRef();
    // Both operands of the inner add are now the same instruction, and the outer add still uses
    // its own block's cast.
    EXPECT_EQ(inner->Arg(0), inner->Arg(1));
    EXPECT_EQ(sum->Arg(1), c);
}

// Many conversions in one block: each merges into the first of the same opcode and argument (chains too, once
// their arguments have merged); a different opcode, source or immediate keeps its own instruction.
TEST(InverseBallotElimination, MergesEachDuplicateIntoTheFirstOfItsOperation) {
    Cfg g(1);
    IREmitter ir = g.At(0);
    // With 24 sources and 3 rounds the block holds many candidates at once, so a merge that
    // matched the wrong entry would be noticed.
    constexpr int kSources = 24;
    constexpr int kRounds = 3;
    std::vector<U32> sources;
    for (int i = 0; i < kSources; ++i)
        sources.push_back(ir.GetUserData(ScalarReg{static_cast<uint32_t>(i)}));
    Inst* float_users[kRounds][kSources];
    Inst* word_users[kRounds][kSources];
    Inst* immediate_users[kRounds][2];
    for (int r = 0; r < kRounds; ++r) {
        for (int i = 0; i < kSources; ++i) {
            // Each round repeats the same casts. The cast back to a word takes this round's f, so
            // it equals the earlier one only after the float casts have been merged.
            const F32 f = ir.BitCast<F32>(sources[i]);
            float_users[r][i] = ir.FPAbs(f).InstRef();
            word_users[r][i] = ir.BitwiseNot(ir.BitCast<U32>(f)).InstRef();
        }
        // The immediates 7 and 8 differ in value alone, which checks that the pass compares the
        // constants themselves.
        for (uint32_t k = 0; k < 2; ++k)
            immediate_users[r][k] = ir.FPAbs(ir.BitCast<F32>(ir.Imm32(7u + k))).InstRef();
    }
    g.Finish();
    InverseBallotEliminationPass(g.program());
    EXPECT_IR_OK(g.program(), true, "InverseBallotEliminationPass");
    // Of the 78 casts to float, one remains for each of the 24 sources and the 2 immediates; of
    // the 72 casts back to words, 24 remain.
    EXPECT_EQ(g.Count(0, Opcode::BitCastF32U32), size_t{kSources + 2});
    EXPECT_EQ(g.Count(0, Opcode::BitCastU32F32), size_t{kSources});
    for (int r = 0; r < kRounds; ++r) {
        for (int i = 0; i < kSources; ++i) {
            EXPECT_EQ(float_users[r][i]->Arg(0), float_users[0][i]->Arg(0));
            EXPECT_EQ(word_users[r][i]->Arg(0), word_users[0][i]->Arg(0));
            // Equal users are not enough: the surviving cast must still read this source and not
            // another one.
            EXPECT_EQ(float_users[r][i]->Arg(0).InstRef()->Arg(0), sources[i]);
        }
        for (int k = 0; k < 2; ++k)
            EXPECT_EQ(immediate_users[r][k]->Arg(0), immediate_users[0][k]->Arg(0));
    }
    EXPECT_NE(immediate_users[0][0]->Arg(0), immediate_users[0][1]->Arg(0));
}

// The class bits by the published meaning of each bit, from the value's bit pattern.
bool ClassBits(uint32_t bits, uint32_t mask) {
    // Finds the number k of the one class the value belongs to, then tests that bit of the mask.
    // For -1.0, k is 3, so the mask 0x1F8 (bits 3 to 8) gives true and 0x204 gives false.
    const float f = std::bit_cast<float>(bits);
    // The sign is taken from the bit pattern because -0.0 compares equal to 0.0, and the two zeros
    // have different class bits.
    const bool neg = (bits >> 31) != 0;
    int k;
    // NaN is tested first, as it has no place in the later comparisons; the top mantissa bit
    // separates quiet (1) from signalling (0).
    if (std::isnan(f))
        k = (bits & 0x00400000u) != 0 ? 1 : 0;
    else if (std::isinf(f))
        k = neg ? 2 : 9;
    else if (f == 0.0f)
        k = neg ? 5 : 6;
    else if (std::fpclassify(f) == FP_SUBNORMAL)
        k = neg ? 4 : 7;
    else
        k = neg ? 3 : 8;
    return (mask >> k & 1) != 0;
}

TEST(LowerHardwareIntrinsics, ClassTestHonoursEveryMaskBit) {
    // The values are ordered by class, so values[i] belongs to class bit i: mask 0x204 has bits 2
    // and 9 and must select negative and positive infinity.
    const uint32_t values[] = {0x7F800001u, 0x7FC00000u, 0xFF800000u, 0xBF800000u, 0x80000001u,
                               0x80000000u, 0x00000000u, 0x00000010u, 0x3F800000u, 0x7F800000u};
    // The exact NaN, infinity and finite masks, the all-classes mask, zeros, NaN and zero, single classes, and a
    // mask held in user data (computed).
    const uint32_t masks[] = {0x003, 0x204, 0x1F8, 0x3FF, 0x060, 0x043, 0x001, 0x080, 0x210, ~0u};
    for (const uint32_t mask : masks) {
        SCOPED_TRACE(fmt::format("mask {:#x}", mask));
        Compute g;
        IREmitter ir = g.At(0);
        const U32 lane = ir.GetAttributeU32(Attribute::LocalInvocationIndex, 0);
        // Invocation i tests values[i % 10]: a table indexed by selects.
        U32 bits = ir.Imm32(values[0]);
        // Invocation 0 matches none of the comparisons and keeps values[0]. Going through the lane
        // index also keeps the tested bits from being a constant.
        for (uint32_t i = 1; i < 10; ++i)
            bits = U32{ir.Select(ir.IEqual(lane, ir.Imm32(i)), ir.Imm32(values[i]), bits)};
        // The entry ~0u is a marker: the mask is then read from the workgroup index, and the pass
        // has to handle a mask whose value it cannot see.
        const U32 mask_value = mask == ~0u ? U32{ir.GetAttributeU32(Attribute::WorkgroupIndex, 0)} : ir.Imm32(mask);
        g.Out(ir, ir.Select(ir.FPCmpClass32(ir.BitCast<F32>(bits), mask_value), ir.Imm32(1u), ir.Imm32(0u)));
        g.Finish();
        LowerHardwareIntrinsics(g.program());
        EXPECT_IR_OK(g.program(), true, "LowerHardwareIntrinsics");
        // The class test must be gone before the run, since the interpreter has no case for it.
        EXPECT_EQ(g.Count(0, Opcode::FPCmpClass32), 0u);
        // 0x2C5 has bits 0, 2, 6, 7 and 9 set, a mix of classes that none of the constant masks
        // has.
        const uint32_t computed_mask = 0x2C5;  // the workgroup index carries the computed mask
        const std::vector<uint32_t> out =
            g.Run(10, 64, 1, [&](LaneInterpreter& l) { l.workgroup_index = computed_mask; });
        for (uint32_t i = 0; i < 10; ++i)
            EXPECT_EQ(out[i], ClassBits(values[i], mask == ~0u ? computed_mask : mask) ? 1u : 0u) << "value " << i;
    }
}

TEST(LowerHardwareIntrinsics, MaskedBitCountCountsTheLanesBelow) {
    // The high form counts against the upper word of the mask of lower lanes, the other form
    // against the lower word.
    for (const bool high : {false, true}) {
        Compute g;
        IREmitter ir = g.At(0);
        // The second operand, 5, is a starting count that is added to the number of bits found.
        g.Out(ir, ir.MaskedBitCount(ir.Imm32(0xF0F0F0F1u), ir.Imm32(5u), high));
        g.Finish();
        LowerHardwareIntrinsics(g.program());
        EXPECT_IR_OK(g.program(), true, "LowerHardwareIntrinsics");
        const std::vector<uint32_t> out = g.Run();
        for (uint32_t lane = 0; lane < 64; ++lane) {
            // For lane 40, the low form counts all 17 set bits and gives 22. The high form sees
            // 0xFF, counts the 5 bits of 0xF1 and gives 10. Lanes 0 to 32 have an empty upper
            // word, so there the high form gives 5.
            const uint64_t below = (uint64_t{1} << lane) - 1;
            const uint32_t half = static_cast<uint32_t>(high ? below >> 32 : below);
            EXPECT_EQ(out[lane], std::popcount(0xF0F0F0F1u & half) + 5u) << "lane " << lane;
        }
    }
}

TEST(LowerHardwareIntrinsics, AncillaryFieldsComeFromTheirSources) {
    struct Extract {
        uint32_t offset, count;
    };
    // These take the whole sample field, the whole layer field, a part of each, and finally all 32
    // bits, which spans both fields.
    const Extract extracts[] = {{8, 4}, {16, 11}, {9, 2}, {18, 3}, {0, 32}};
    const uint32_t sample = 0xB, layer = 0x5A3;
    // The packed word is 0x05A30B00, with the sample from bit 8 and the layer from bit 16. Offset
    // 9 and count 2 then give 0xB >> 1 & 3, which is 1.
    const uint32_t packed = (layer << 16) | (sample << 8);
    Compute g;
    IREmitter ir = g.At(0);
    const U32 ancillary = ir.GetAttributeU32(Attribute::PackedAncillary, 0);
    // Five extracts and the direct use below fill six slots per invocation.
    for (uint32_t i = 0; i < std::size(extracts); ++i)
        g.Out(ir, ir.BitFieldExtract(ancillary, ir.Imm32(extracts[i].offset), ir.Imm32(extracts[i].count)), i, 6);
    g.Out(ir, ancillary, 5, 6);  // a direct use of the packed value
    g.Finish();
    LowerHardwareIntrinsics(g.program());
    EXPECT_IR_OK(g.program(), true, "LowerHardwareIntrinsics");
    // No read of the packed attribute may remain, not even behind the direct use; the interpreter
    // does not know that attribute either.
    for (const Inst& inst : *g.b[0])
        EXPECT_FALSE(inst.GetOpcode() == Opcode::GetAttributeU32 &&
                     inst.Arg(0).Attribute() == Attribute::PackedAncillary);
    // The fields are supplied as the sample index and the render target index, so correct output
    // shows that the lowering reads those two instead.
    const std::vector<uint32_t> out = g.Run(1, 64, 6, [&](LaneInterpreter& l) {
        l.sample_index = sample;
        l.render_target_index = layer;
    });
    for (uint32_t i = 0; i < std::size(extracts); ++i) {
        const uint32_t n = extracts[i].count;
        // A count of 32 needs its own mask, because shifting a 32-bit one by 32 is undefined.
        EXPECT_EQ(out[i], (packed >> extracts[i].offset) & (n == 32 ? ~0u : (1u << n) - 1)) << "extract " << i;
    }
    // The rebuilt word must match in full, so the bits outside the two fields have to be zero.
    EXPECT_EQ(out[5], packed);
}

}  // namespace
