// Instructions, use lists, blocks and pools: the bookkeeping that passes rely on.
#include <algorithm>

#include <gtest/gtest.h>

#include "ir_test_util.h"
#include "shader_recompiler/ir/validate.h"

namespace {

using namespace Shader::IR;
using shader_ir_test::kStopCode;
using shader_ir_test::Opcodes;
using shader_ir_test::TestProgram;

// Copies the use list in its own order, newest record first, so that it can be compared as a
// whole. The value must come from an instruction, since an immediate has no use list.
std::vector<Use> UsesOf(const Value& value) {
    return {value.InstRef()->Uses().begin(), value.InstRef()->Uses().end()};
}

TEST(IrInst, AppendRecordsParentCountAndUses) {
    TestProgram t;
    Block& block = t.NewBlock();
    IREmitter ir{block};
    const U32 a = ir.GetVccLo();
    const U32 b = ir.GetVccHi();
    block.AppendNewInst(Opcode::IAdd32, {a, b});
    Inst& add = block.back();
    EXPECT_EQ(add.GetParent(), &block);
    EXPECT_EQ(block.size(), 3u);
    EXPECT_EQ(UsesOf(a), (std::vector<Use>{{&add, 0}}));
    EXPECT_EQ(UsesOf(b), (std::vector<Use>{{&add, 1}}));
    EXPECT_TRUE(ValidateProgram(t.program).empty());
}

TEST(IrInst, WrongArgumentCountStops) {
    TestProgram t;
    Block& block = t.NewBlock();
    // EXPECT_EXIT runs the failing call in a child process, so this block keeps its state. The
    // same holds for the other stop checks here, which is why tests can go on using their objects
    // afterwards.
    EXPECT_EXIT(block.AppendNewInst(Opcode::IAdd32, {Value{1u}}), testing::ExitedWithCode(kStopCode),
                "Unreachable code!\nInvalid number of arguments 1 in IAdd32");
}

TEST(IrInst, UseRecordsFollowSetArgNewestFirst) {
    TestProgram t;
    Block& block = t.NewBlock();
    IREmitter ir{block};
    const U32 x = ir.GetM0();
    const Value sum = ir.IAdd(x, x);
    Inst& add = *sum.InstRef();
    // One record per argument slot, the newest first.
    EXPECT_EQ(UsesOf(x), (std::vector<Use>{{&add, 1}, {&add, 0}}));
    // Only the record of slot 0 goes: records are told apart by instruction and slot together, so
    // the second use of x by the same instruction stays.
    add.SetArg(0, Value{7u});
    EXPECT_EQ(UsesOf(x), (std::vector<Use>{{&add, 1}}));
    const Value other = ir.IMul(x, ir.Imm32(3u));
    EXPECT_EQ(UsesOf(x), (std::vector<Use>{{other.InstRef(), 0}, {&add, 1}}));
    EXPECT_EXIT(add.SetArg(2, Value{1u}), testing::ExitedWithCode(kStopCode),
                "Out of bounds argument index 2 in opcode IAdd32");
    EXPECT_TRUE(ValidateProgram(t.program).empty());
}

TEST(IrInst, ReplaceUsesWithMovesEveryUseAndLeavesVoid) {
    TestProgram t;
    Block& block = t.NewBlock();
    IREmitter ir{block};
    const U32 x = ir.GetM0();
    const Value old_value = ir.IAdd(x, ir.Imm32(1u));
    const Value replacement = ir.GetVccLo();
    const Value u1 = ir.IMul(old_value, old_value);
    const Value u2 = ir.BitwiseNot(old_value);
    // The replacement ends up with three uses, two slots of u1 and one of u2. The old instruction
    // becomes Void but keeps its parent, and its own arguments are cleared so that x loses its use
    // as well.
    old_value.InstRef()->ReplaceUsesWith(replacement);

    Inst& old_inst = *old_value.InstRef();
    EXPECT_EQ(old_inst.GetOpcode(), Opcode::Void);
    EXPECT_EQ(old_inst.UseCount(), 0u);
    EXPECT_EQ(old_inst.Arg(0), Value{});
    EXPECT_EQ(old_inst.GetParent(), &block);
    EXPECT_EQ(u1.InstRef()->Arg(0), replacement);
    EXPECT_EQ(u1.InstRef()->Arg(1), replacement);
    EXPECT_EQ(u2.InstRef()->Arg(0), replacement);
    EXPECT_EQ(replacement.InstRef()->UseCount(), 3u);
    // The cleared arguments no longer count as uses of x.
    EXPECT_EQ(x.InstRef()->UseCount(), 0u);
    EXPECT_TRUE(ValidateProgram(t.program).empty());
}

TEST(IrInst, PhiOperandsAndTheirUses) {
    TestProgram t;
    Block& a = t.NewBlock();
    Block& b = t.NewBlock();
    Block& merge = t.NewBlock();
    a.AddBranch(&merge);
    b.AddBranch(&merge);
    const Value from_a = IREmitter{a}.GetM0();
    // The phi is made without operands, and the last argument gives its type, which phi.Type()
    // reads back. The operands then follow one per predecessor, a match that the validator checks.
    Inst& phi = *merge.PrependNewInst(merge.begin(), Opcode::Phi, {}, static_cast<uint32_t>(Type::U32));
    phi.AddPhiOperand(&a, from_a);
    phi.AddPhiOperand(&b, Value{0u});
    EXPECT_EQ(phi.Type(), Type::U32);
    EXPECT_EQ(phi.NumArgs(), 2u);
    EXPECT_EQ(phi.PhiBlock(1), &b);
    EXPECT_EQ(UsesOf(from_a), (std::vector<Use>{{&phi, 0}}));
    EXPECT_TRUE(ValidateProgram(t.program).empty());
    EXPECT_EXIT(phi.PhiBlock(2), testing::ExitedWithCode(kStopCode),
                "Out of bounds argument index 2 in phi instruction");
    EXPECT_EXIT(from_a.InstRef()->PhiBlock(0), testing::ExitedWithCode(kStopCode), "GetM0 is not a Phi instruction");
    EXPECT_EXIT(phi.AreAllArgsImmediates(), testing::ExitedWithCode(kStopCode),
                "Testing for all arguments are immediates on phi instruction");
    EXPECT_EXIT(Inst{phi}, testing::ExitedWithCode(kStopCode), "Assertion Failed!\nCopying phi node");

    phi.ClearArgs();
    EXPECT_EQ(phi.NumArgs(), 0u);
    EXPECT_EQ(from_a.InstRef()->UseCount(), 0u);
    // The change goes one way: a phi can become another opcode, but an instruction of another
    // opcode cannot be turned into a phi.
    phi.ReplaceOpcode(Opcode::Void);
    EXPECT_EQ(phi.NumArgs(), 0u);
    EXPECT_EXIT(phi.ReplaceOpcode(Opcode::Phi), testing::ExitedWithCode(kStopCode), "Cannot transition into Phi");
}

// A phi of more operands than an instruction has argument slots: every use is recorded once, latest first, and
// replacing one operand or the definition moves exactly the records concerned, the others keeping their order.
TEST(IrInst, UseListsOfAWidePhiKeepTheirOrder) {
    TestProgram t;
    // Three operands more than the fixed slots hold, so the test covers both kinds of storage.
    // With kMaxArgs at 4, say, there would be 7 operands, with even in slots 0, 2, 4 and 6 and odd
    // in 1, 3 and 5.
    constexpr uint32_t kOperands = Inst::kMaxArgs + 3;
    Block& merge = t.NewBlock();
    std::vector<Block*> preds;
    for (uint32_t i = 0; i < kOperands; ++i) {
        preds.push_back(&t.NewBlock());
        preds.back()->AddBranch(&merge);
    }
    IREmitter entry{*preds[0]};
    const Value even = entry.GetM0();
    const Value odd = entry.GetVccLo();
    Inst& phi = *merge.PrependNewInst(merge.begin(), Opcode::Phi, {}, static_cast<uint32_t>(Type::U32));
    std::vector<Use> even_uses;
    std::vector<Use> odd_uses;
    for (uint32_t i = 0; i < kOperands; ++i) {
        phi.AddPhiOperand(preds[i], i % 2 == 0 ? even : odd);
        (i % 2 == 0 ? even_uses : odd_uses).insert((i % 2 == 0 ? even_uses : odd_uses).begin(), Use{&phi, i});
    }
    EXPECT_EQ(UsesOf(even), even_uses);
    EXPECT_EQ(UsesOf(odd), odd_uses);
    EXPECT_TRUE(ValidateProgram(t.program).empty());

    // An odd operand held outside the fixed slots moves from odd to even, at the front of even's list.
    constexpr uint32_t kSpilled = Inst::kMaxArgs % 2 == 0 ? Inst::kMaxArgs + 1 : Inst::kMaxArgs;
    // kSpilled is the first odd index at or past kMaxArgs, 5 for a kMaxArgs of 4 or 5. It stays
    // below kOperands either way, and being odd it names an operand that held odd until now.
    phi.SetArg(kSpilled, even);
    std::erase(odd_uses, Use{&phi, kSpilled});
    even_uses.insert(even_uses.begin(), Use{&phi, kSpilled});
    EXPECT_EQ(UsesOf(odd), odd_uses);
    EXPECT_EQ(UsesOf(even), even_uses);
    EXPECT_TRUE(ValidateProgram(t.program).empty());

    odd.InstRef()->ReplaceUsesWith(even);
    EXPECT_EQ(even.InstRef()->UseCount(), size_t{kOperands});
    EXPECT_EQ(odd.InstRef()->UseCount(), 0u);
    phi.ClearArgs();
    EXPECT_EQ(even.InstRef()->UseCount(), 0u);
}

// An argument the new opcode does not hold, a phi's operands included, also leaves its definition's use list.
TEST(IrInst, ReplaceOpcodeDropsTheUsesOfArgumentsItNoLongerHolds) {
    TestProgram t;
    Block& a = t.NewBlock();
    Block& b = t.NewBlock();
    Block& merge = t.NewBlock();
    a.AddBranch(&merge);
    b.AddBranch(&merge);
    IREmitter ir{a};
    const Value m0 = ir.GetM0();
    const Value vcc = ir.GetVccLo();
    Inst& add = *ir.IAdd(U32{m0}, U32{vcc}).InstRef();
    Inst& phi = *merge.PrependNewInst(merge.begin(), Opcode::Phi, {}, static_cast<uint32_t>(Type::U32));
    phi.AddPhiOperand(&a, m0);
    phi.AddPhiOperand(&b, vcc);

    // BitCastF32U32 takes one argument, so slot 1 with vcc is dropped while slot 0 with m0 keeps
    // its record. The phi's use of m0 was added later, so it comes first in the list.
    add.ReplaceOpcode(Opcode::BitCastF32U32);
    EXPECT_EQ(UsesOf(m0), (std::vector<Use>{{&phi, 0}, {&add, 0}}));
    EXPECT_EQ(vcc.InstRef()->UseCount(), 1u);
    phi.ReplaceOpcode(Opcode::Void);
    EXPECT_EQ(UsesOf(m0), (std::vector<Use>{{&add, 0}}));
    EXPECT_FALSE(vcc.InstRef()->HasUses());
    EXPECT_TRUE(ValidateProgram(t.program).empty());
}

// An opcode taking more arguments than an instruction holds inline keeps the rest beside it: those are recorded,
// replaced, copied and dropped like the others, and an instruction made without that room refuses them.
TEST(IrInst, ArgumentsPastTheInlineSlotsBehaveLikeTheOthers) {
    TestProgram t;
    Block& block = t.NewBlock();
    IREmitter ir{block};
    const Value x = ir.GetM0();
    const Value y = ir.GetVccLo();
    const Value z = ir.GetVccHi();
    block.AppendNewInst(Opcode::CompositeConstructU32x4, {x, x, x, x});
    const Value vec{&block.back()};
    // vec fills slots 0 and 1, x slots 2 and 4, y slots 3 and 5; slots 4 and 5 lie past the inline
    // ones. With the four arguments of the construct, x now has six uses and y has two.
    block.AppendNewInst(Opcode::CompositeShuffleU32x4, {vec, vec, x, y, x, y});
    Inst& shuffle = block.back();
    EXPECT_EQ(UsesOf(y), (std::vector<Use>{{&shuffle, 5}, {&shuffle, 3}}));
    EXPECT_EQ(UsesOf(x).front(), (Use{&shuffle, 4}));
    EXPECT_EQ(shuffle.Arg(5), y);
    EXPECT_TRUE(ValidateProgram(t.program).empty());

    shuffle.SetArg(5, z);
    EXPECT_EQ(UsesOf(y), (std::vector<Use>{{&shuffle, 3}}));
    // Copying records the arguments of the copy as new uses, ahead of the existing ones, so z has
    // two. Replacing z by y then gives y four: slots 3 and 5 of both shuffles.
    Inst& copy = *block.PrependNewInst(block.end(), shuffle);
    EXPECT_EQ(UsesOf(z), (std::vector<Use>{{&copy, 5}, {&shuffle, 5}}));
    z.InstRef()->ReplaceUsesWith(y);
    EXPECT_EQ(shuffle.Arg(5), y);
    EXPECT_EQ(copy.Arg(5), y);
    EXPECT_EQ(y.InstRef()->UseCount(), 4u);
    EXPECT_TRUE(ValidateProgram(t.program).empty());

    // Dropping the wide arguments drops their records; the room stays for the opcode to come back.
    const size_t x_uses = x.InstRef()->UseCount();
    // The four-argument opcode drops slots 4 and 5, one use of x and one of y: x goes from 8 to 7
    // and y from 4 to 3. Changing back does not restore the contents, so slot 4 reads as an empty
    // value.
    copy.ReplaceOpcode(Opcode::CompositeConstructU32x4);
    EXPECT_EQ(x.InstRef()->UseCount(), x_uses - 1);
    EXPECT_EQ(y.InstRef()->UseCount(), 3u);
    copy.ReplaceOpcode(Opcode::CompositeShuffleU32x4);
    EXPECT_EQ(copy.Arg(4), Value{});
    copy.Invalidate();
    shuffle.Invalidate();
    EXPECT_EQ(y.InstRef()->UseCount(), 0u);
    EXPECT_EQ(x.InstRef()->UseCount(), 4u);
    EXPECT_TRUE(ValidateProgram(t.program).empty());

    // Constructed directly rather than by a block, so it has no storage for slot 4. The construct
    // behind vec does live in a block but was made for four arguments, so it is refused the wider
    // opcode for the same reason.
    Inst lone(Opcode::CompositeShuffleU32x4, 0);
    EXPECT_EXIT(lone.SetArg(4, Value{1u}), testing::ExitedWithCode(kStopCode),
                "No room for argument 4 in CompositeShuffleU32x4 made outside a block");
    EXPECT_EXIT(vec.InstRef()->ReplaceOpcode(Opcode::CompositeShuffleU32x4), testing::ExitedWithCode(kStopCode),
                "Cannot transition into CompositeShuffleU32x4 without room for its arguments");
}

TEST(IrInst, InvalidateDropsArgumentsButKeepsThePlace) {
    TestProgram t;
    Block& block = t.NewBlock();
    IREmitter ir{block};
    const U1 scc = ir.GetScc();
    const U1 cond = ir.ConditionRef(scc);
    // Invalidate turns the instruction into Void in place, so the block still has two entries and
    // the order of the others is undisturbed.
    cond.InstRef()->Invalidate();
    EXPECT_EQ(scc.InstRef()->UseCount(), 0u);
    EXPECT_EQ(Opcodes(block), (std::vector<Opcode>{Opcode::GetScc, Opcode::Void}));
    EXPECT_TRUE(ValidateProgram(t.program).empty());
}

TEST(IrInst, CopyRegistersItsArguments) {
    TestProgram t;
    Block& block = t.NewBlock();
    IREmitter ir{block};
    const U32 x = ir.GetM0();
    const Value add = ir.IAdd(x, ir.Imm32(2u));
    add.InstRef()->SetFlags(uint64_t{0x55});
    // The copy takes the opcode, arguments and flags, but nothing tied to the original's role in
    // the program: it starts with no uses and no register tag, while x gains a second use.
    Inst& copy = *block.PrependNewInst(block.end(), *add.InstRef());
    EXPECT_EQ(copy.GetOpcode(), Opcode::IAdd32);
    EXPECT_EQ(copy.Flags(), 0x55u);
    EXPECT_EQ(copy.GetParent(), &block);
    EXPECT_EQ(copy.UseCount(), 0u);
    EXPECT_EQ(copy.GetRegTag().reg_type, RegType::None);
    EXPECT_EQ(x.InstRef()->UseCount(), 2u);
    EXPECT_TRUE(ValidateProgram(t.program).empty());
}

TEST(IrInst, SideEffectsAndImmediateArguments) {
    struct Case {
        Opcode op;
        bool side_effects;
    };
    const Case cases[] = {
        {Opcode::SetScalarRegister, false}, {Opcode::DataAppend, false},      {Opcode::Phi, false},
        {Opcode::ImageWrite, true},         {Opcode::ConditionRef, true},     {Opcode::WriteSharedU16, true},
        {Opcode::SharedAtomicCmpSwap64, true}, {Opcode::StoreBufferU8, true}, {Opcode::BufferAtomicFCmpSwap32, true},
        {Opcode::ImageAtomicCmpSwap32, true}, {Opcode::ImageRead, false},     {Opcode::SetTcsGenericAttribute, true},
        {Opcode::LoadSharedU64, false},
    };
    // The instructions are made without a block or arguments, because the answer comes from the
    // opcode. The names do not predict it: SetScalarRegister and DataAppend count as having no
    // side effects, while ConditionRef counts as having them.
    for (const Case& c : cases)
        EXPECT_EQ(Inst(c.op, 0).MayHaveSideEffects(), c.side_effects) << NameOf(c.op);

    TestProgram t;
    Block& block = t.NewBlock();
    IREmitter ir{block};
    EXPECT_TRUE(ir.GetM0().InstRef()->AreAllArgsImmediates());
    EXPECT_TRUE(ir.IAdd(ir.Imm32(1u), ir.Imm32(2u)).InstRef()->AreAllArgsImmediates());
    EXPECT_FALSE(ir.IAdd(ir.GetM0(), ir.Imm32(2u)).InstRef()->AreAllArgsImmediates());
}

TEST(IrInst, ParentlessInstructionStops) {
    const Inst inst(Opcode::Void, 0);
    // An instruction gets its parent from the block that creates it, so this one has none, and
    // GetParent stops rather than returning null.
    EXPECT_EXIT((void)inst.GetParent(), testing::ExitedWithCode(kStopCode), "Assertion Failed!");
}

TEST(IrBlock, EdgesAreAddedOnce) {
    TestProgram t;
    Block& a = t.NewBlock();
    Block& b = t.NewBlock();
    a.AddBranch(&b);
    EXPECT_EQ(a.ImmSuccessors().size(), 1u);
    EXPECT_EQ(b.ImmPredecessors().front(), &a);
    EXPECT_EXIT(a.AddBranch(&b), testing::ExitedWithCode(kStopCode), "Unreachable code!\nSuccessor already inserted");
    // Clearing one side leaves a listed among b's predecessors. AddBranch then passes the
    // successor check and stops at the predecessor check, which shows that both sides are tested,
    // the successors first.
    a.ImmSuccessors().clear();
    EXPECT_EXIT(a.AddBranch(&b), testing::ExitedWithCode(kStopCode), "Predecessor already inserted");
}

TEST(IrPool, ReleaseKeepsOneChunkAsLargeAsTheLastProgram) {
    // 10000 instructions fill one chunk of 8192 and put 1808 in a second. Releasing replaces both
    // by one chunk of 8192 + 8192 = 16384, while a pool that never outgrew its first chunk, as
    // small below, keeps that size.
    Common::ObjectPool<Inst> grown(8192);
    for (int i = 0; i < 10000; ++i)
        grown.Create(Opcode::Void, 0u);
    EXPECT_EQ(grown.ChunkSizes(), (std::vector<size_t>{8192, 8192}));
    grown.ReleaseContents();
    EXPECT_EQ(grown.ChunkSizes(), (std::vector<size_t>{16384}));
    EXPECT_EQ(grown.UsedInCurrentChunk(), 0u);
    // The next program of that size fits in the one chunk.
    for (int i = 0; i < 10000; ++i)
        grown.Create(Opcode::Void, 0u);
    EXPECT_EQ(grown.ChunkSizes(), (std::vector<size_t>{16384}));

    Common::ObjectPool<Inst> small(8192);
    small.Create(Opcode::Void, 0u);
    small.ReleaseContents();
    EXPECT_EQ(small.ChunkSizes(), (std::vector<size_t>{8192}));
    EXPECT_EQ(small.UsedInCurrentChunk(), 0u);
}

TEST(IrPool, ReleasedProgramCanBeRebuilt) {
    TestProgram t;
    for (int round = 0; round < 3; ++round) {
        // The block list holds pointers into the pools, so it is emptied before their contents are
        // released; otherwise the program would refer to blocks that no longer exist.
        t.program.blocks.clear();
        t.pools.ReleaseContents();
        Block& entry = t.NewBlock();
        Block& exit = t.NewBlock();
        entry.AddBranch(&exit);
        IREmitter ir{entry};
        ir.SetM0(ir.IAdd(ir.GetM0(), ir.Imm32(1u)));
        EXPECT_TRUE(ValidateProgram(t.program).empty());
        EXPECT_EQ(entry.size(), 3u);
    }
}

TEST(IrValidator, ReportsBrokenInvariants) {
    TestProgram t;
    Block& a = t.NewBlock();
    Block& b = t.NewBlock();
    IREmitter ir{b};
    const U32 x = ir.GetM0();
    ir.SetM0(x);
    // A phi after a non-phi, with no operand for its block's predecessor.
    a.AddBranch(&b);
    b.PrependNewInst(b.end(), Opcode::Phi, {}, static_cast<uint32_t>(Type::U32));
    // A use record without a matching argument.
    x.InstRef()->Use(&b.front(), 0);
    // The false record claims slot 0 of GetM0, which takes no arguments. ValidateProgram gathers
    // its findings in a list instead of ending at the first, so one call reports the misplaced
    // phi, its missing operand and this record.
    const std::vector<std::string> errors = ValidateProgram(t.program);
    // Matches by substring anywhere in the list, so the test depends neither on the order of the
    // messages nor on there being no others.
    const auto has = [&](std::string_view text) {
        return std::ranges::any_of(errors, [&](const std::string& e) { return e.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("follows a non-phi")) << fmt::format("{}", fmt::join(errors, "\n"));
    EXPECT_TRUE(has("0 operands for 1 predecessors"));
    EXPECT_TRUE(has("has no matching argument"));
    EXPECT_EXIT(ValidateProgramOrStop(t.program, "TestPass"), testing::ExitedWithCode(kStopCode),
                "IR invalid after TestPass");
}

}  // namespace
