// Wave64 ballot lowering: results judged by the ISA's 64-lane semantics, on hosts with narrower subgroups.
#include "lane_test_util.h"
#include "shader_recompiler/ir/passes/lane_passes.h"

namespace {

using namespace shader_lanes_test;
using Shader::Optimization::LowerWave64BallotPass;

// Thread t's output c is read back at index t * kColumns + c, so this count has to cover the
// column numbers 0 to 6 that LaneProgram passes to g.Out.
constexpr uint32_t kColumns = 7;

// Read-lanes of lanes 40 and 5, a ballot of a condition that differs between lanes, both lane-mask words, and a
// write of lane 42.
void LaneProgram(Compute& g) {
    IREmitter ir = g.At(0);
    const U32 index = ir.GetAttributeU32(Attribute::LocalInvocationIndex, 0);
    // v is index * 3 + 1, distinct for each thread, so a lane read shows which thread it came
    // from. In the second 64-lane group, lane 40 is thread 104 and every reader there gets 313,
    // not the first group's 121.
    const U32 v{ir.IAdd(ir.IMul(index, ir.Imm32(3u)), ir.Imm32(1u))};
    g.Out(ir, ir.ReadLane(v, ir.Imm32(40u)), 0, kColumns);
    g.Out(ir, ir.ReadLane(v, ir.Imm32(5u)), 1, kColumns);
    // index * 7 has bit 2 set for indices 1 to 4 out of each eight: 1 gives 7 and 4 gives 28,
    // while 5 gives 35 and 0 gives 0. Each byte of the ballot is therefore 0x1E, and lanes
    // disagree even within an 8-lane host subgroup.
    const U1 cond = ir.INotEqual(ir.BitwiseAnd(ir.IMul(index, ir.Imm32(7u)), ir.Imm32(4u)), ir.Imm32(0u));
    // Unpacking the 64-bit ballot into two words matters: a ballot without such a user is not a
    // candidate for the pass.
    const Value words = ir.UnpackUint2x32(ir.Ballot(cond));
    g.Out(ir, ir.CompositeExtract(words, 0), 2, kColumns);
    g.Out(ir, ir.CompositeExtract(words, 1), 3, kColumns);
    g.Out(ir, ir.GetAttributeU32(Attribute::SubgroupLtMask, 0), 4, kColumns);
    g.Out(ir, ir.GetAttributeU32(Attribute::SubgroupLtMask, 1), 5, kColumns);
    // Only lane 42 of each group sees 99. The other lanes keep v, so thread 10 still reports 31.
    g.Out(ir, ir.WriteLane(v, ir.Imm32(99u), ir.Imm32(42u)), 6, kColumns);
    g.Finish();
    g.SyntaxBlock(0);
}

TEST(LowerWave64Ballot, GivesWave64ResultsOnNarrowHostSubgroups) {
    constexpr uint32_t kInvocations = 128;  // two 64-lane groups
    Compute reference(1, 100);
    reference.runtime.cs_info.workgroup_size = {kInvocations, 1, 1};
    LaneProgram(reference);
    // The reference is run without the pass at 64 lanes per subgroup, which makes its output the
    // expected result for every narrower host below.
    const std::vector<uint32_t> expected = reference.Run(kInvocations, 64, kColumns);
    // The ISA's answers for a few threads.
    EXPECT_EQ(expected[0 * kColumns + 0], 40u * 3 + 1);
    // Thread 70 lies in the second group (threads 64 to 127), so its lane 40 is thread 64 + 40 =
    // 104.
    EXPECT_EQ(expected[70 * kColumns + 0], 104u * 3 + 1);
    // Lane 40 has the 40 lanes 0 to 39 below it: the low mask word is full and the high word holds
    // the remaining eight bits, 0xFF.
    EXPECT_EQ(expected[40 * kColumns + 4], 0xFFFFFFFFu);
    EXPECT_EQ(expected[40 * kColumns + 5], 0xFFu);
    EXPECT_EQ(expected[42 * kColumns + 6], 99u);
    EXPECT_EQ(expected[106 * kColumns + 6], 99u);
    EXPECT_EQ(expected[10 * kColumns + 6], 10u * 3 + 1);

    for (const uint32_t host : {32u, 16u, 8u}) {
        SCOPED_TRACE(fmt::format("host subgroups of {}", host));
        Compute g(1, 100);
        g.runtime.cs_info.workgroup_size = {kInvocations, 1, 1};
        // The width has to be in the profile before the pass runs, and Run below must get the same
        // width, because the lowered code is made for that subgroup size.
        g.profile.subgroup_size = host;
        LaneProgram(g);
        LowerWave64BallotPass(g.program(), g.runtime, g.profile);
        EXPECT_IR_OK(g.program(), true, "LowerWave64BallotPass");
        // The program's 100 bytes of shared memory are rounded up to 104, then each host subgroup
        // of the workgroup gets a 4-byte slot. With 32 lanes that is 128 / 32 * 4 = 16 bytes, so
        // the extra is 104 + 16 - 100 = 20; with 8 lanes it is 68.
        EXPECT_EQ(g.t.info.extra_shared_memory, 104 + kInvocations / host * 4 - 100);
        EXPECT_EQ(g.Run(kInvocations, host, kColumns), expected);
    }
}

// Lowering is expected when the stage is compute, the host has fewer than 64 lanes and the
// workgroup does not fit in one host subgroup. The last four cases each break one of these
// conditions and must leave the program alone.
TEST(LowerWave64Ballot, ActsOnlyForWideComputeWorkgroupsOnNarrowHosts) {
    struct Case {
        const char* name;
        Shader::HwStage stage;
        std::array<uint32_t, 3> workgroup;
        uint32_t subgroup;
        // The lowered cases expect 12, 36 and 20, none of which is 77, so this field also tells
        // whether the pass should have acted. Slots are counted on whole waves: 40 invocations
        // become 64, and 64 / 16 * 4 = 16 bytes.
        uint32_t extra;  // expected extra_shared_memory; 77 is the untouched start value
    };
    const Case cases[] = {
        {"8 x 8 workgroup on 32 lanes", Shader::HwStage::Compute, {8, 8, 1}, 32, 104 + 8 - 100},
        {"8 x 8 workgroup on 8 lanes", Shader::HwStage::Compute, {8, 8, 1}, 8, 104 + 32 - 100},
        {"40 invocations round up to a whole wave", Shader::HwStage::Compute, {40, 1, 1}, 16, 104 + 16 - 100},
        {"32 invocations", Shader::HwStage::Compute, {32, 1, 1}, 32, 77},
        {"64-lane host", Shader::HwStage::Compute, {64, 1, 1}, 64, 77},
        {"128-lane host", Shader::HwStage::Compute, {64, 1, 1}, 128, 77},
        {"pixel shader", Shader::HwStage::Fragment, {64, 1, 1}, 32, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Compute g(1, 100);
        g.t.info.hw_stage = c.stage;
        g.t.info.extra_shared_memory = 77;
        g.runtime.cs_info.workgroup_size = c.workgroup;
        g.profile.subgroup_size = c.subgroup;
        LaneProgram(g);
        // Taken after LaneProgram has filled the block, so a later difference can come only from
        // the pass.
        const size_t before = g.b[0]->size();
        LowerWave64BallotPass(g.program(), g.runtime, g.profile);
        EXPECT_IR_OK(g.program(), true, "LowerWave64BallotPass");
        EXPECT_EQ(g.t.info.extra_shared_memory, c.extra);
        EXPECT_EQ(g.b[0]->size() != before, c.extra != 77);
    }
}

// A workgroup of 128 on 8 lanes needs 16 slots, ending at 104 + 64 = 168 bytes, against a limit of
// 167. The pass must then give up the exchange as a whole: lane reads and ballots stay, no shared
// access is emitted and the extra size keeps its start value.
TEST(LowerWave64Ballot, ExchangePastTheDeviceSharedMemoryIsNotMade) {
    Compute g(1, 100);
    g.t.info.extra_shared_memory = 77;
    g.runtime.cs_info.workgroup_size = {128, 1, 1};
    g.profile.subgroup_size = 8;
    g.profile.max_shared_memory_size = 104 + 128 / 8 * 4 - 1;  // one byte short of the slots
    LaneProgram(g);
    // The warning is read from stderr, so the capture has to start before the pass and be
    // collected before anything else is printed.
    testing::internal::CaptureStderr();
    LowerWave64BallotPass(g.program(), g.runtime, g.profile);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_IR_OK(g.program(), true, "LowerWave64BallotPass");
    EXPECT_EQ(g.t.info.extra_shared_memory, 77u);
    size_t read_lanes = 0, ballots = 0, lane_masks = 0, shared = 0;
    for (const Inst& inst : *g.b[0]) {
        const Opcode op = inst.GetOpcode();
        read_lanes += op == Opcode::ReadLane;
        ballots += op == Opcode::Ballot;
        // The opcode is tested first so that Arg(0) is read as an attribute only on instructions
        // that carry one there.
        lane_masks += op == Opcode::GetAttributeU32 && inst.Arg(0).Attribute() == Attribute::SubgroupLtMask;
        shared += op == Opcode::WriteSharedU32 || op == Opcode::LoadSharedU32 || op == Opcode::LoadSharedU64;
    }
    EXPECT_EQ(read_lanes, 2u);
    EXPECT_EQ(ballots, 1u);
    EXPECT_EQ(lane_masks, 0u) << "lane masks need no slots and are still lowered";
    EXPECT_EQ(shared, 0u);
    EXPECT_NE(log.find("ReadLane instruction not lowered for wave64: 168 bytes of shared memory exceed the "
                       "device's 167"),
              std::string::npos)
        << log;
}

// The lane read sits in block 1, which is either the body of an If that only some lanes enter or
// the body of a loop. Host subgroups might not all reach an exchange there together, so the read
// must survive with a warning.
TEST(LowerWave64Ballot, LeavesNonUniformFlowWithAWarning) {
    using T = AbstractSyntaxNode::Type;
    struct Case {
        const char* name;
        bool in_loop;
    };
    for (const Case& c : {Case{"inside an If on the lane id", false}, Case{"inside a loop", true}}) {
        SCOPED_TRACE(c.name);
        Compute g(3, 100);
        g.profile.subgroup_size = 32;
        g.Edge(0, 1).Edge(0, 2).Edge(1, 2);
        IREmitter entry = g.At(0);
        // Only lane 3 satisfies this, which makes the If below depend on the lane.
        const U1 cond = entry.IEqual(entry.LaneId(), entry.Imm32(3u));
        IREmitter body = g.At(1);
        const U32 v = body.GetUserData(ScalarReg{0});
        // Instruction pointers are kept because the checks after the pass look at these same
        // instructions: an unchanged opcode means left alone, Void means replaced.
        Inst* read = body.ReadLane(v, body.Imm32(40u)).InstRef();
        Inst* lt = body.GetAttributeU32(Attribute::SubgroupLtMask, 1).InstRef();
        Inst* ballot = body.Ballot(cond).InstRef();  // no unpacking user: not a candidate
        // These two give the results users. The ballot's one user takes the whole 64-bit value,
        // not its two words.
        body.IAdd(U32{Value{read}}, U32{Value{lt}});
        body.BallotFindLsb(U64{Value{ballot}});
        // Syntax nodes are appended in program order: block 0, then the If or the loop around
        // block 1, then block 2.
        auto& list = g.program().syntax_list;
        g.SyntaxBlock(0);
        if (c.in_loop) {
            AbstractSyntaxNode loop{.type = T::Loop};
            loop.data.loop = {g.b[1], g.b[1], g.b[2]};
            list.push_back(loop);
            g.SyntaxBlock(1);
            AbstractSyntaxNode repeat{.type = T::Repeat};
            repeat.data.repeat = {U1{Value{false}}, g.b[1], g.b[2]};
            list.push_back(repeat);
        } else {
            g.SyntaxIf(cond, 1, 2);
        }
        g.SyntaxBlock(2);
        g.Finish();
        testing::internal::CaptureStderr();
        LowerWave64BallotPass(g.program(), g.runtime, g.profile);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_IR_OK(g.program(), true, "LowerWave64BallotPass");
        EXPECT_EQ(read->GetOpcode(), Opcode::ReadLane);
        EXPECT_EQ(ballot->GetOpcode(), Opcode::Ballot);
        EXPECT_EQ(lt->GetOpcode(), Opcode::Void) << "lane masks are lowered anywhere";
        EXPECT_NE(log.find("ReadLane instruction in non uniform control flow"), std::string::npos) << log;
        // The ballot stays in the same flow as the read, yet must not be reported, since it was
        // never a candidate.
        EXPECT_EQ(log.find("Ballot instruction"), std::string::npos) << log;
    }
}

}  // namespace
