// The internal errors of the lane passes stop the process with their message.
#include "lane_test_util.h"
#include "shader_recompiler/ir/passes/lane_passes.h"

namespace {

using namespace shader_lanes_test;
namespace Opt = Shader::Optimization;

TEST(LanePassInternalErrors, StopWithTheirMessage) {
    struct Case {
        const char* name;
        std::function<void()> run;
        const char* message;
    };
    const Case cases[] = {
        {"a 64-bit shared increment moved to storage",
         [] {
             Compute g(1, 65536);
             IREmitter ir = g.At(0);
             // The U64 template argument selects the 64-bit increment, the form the message names
             // as having no storage buffer counterpart.
             ir.SharedAtomicInc<U64>(ir.Imm32(0u), false);
             g.Finish();
             Opt::SharedMemoryToStoragePass(g.program(), g.runtime, g.profile);
         },
         "Unreachable code!\nSharedAtomicInc64 cannot be moved to a storage buffer"},
        {"an EndIf closing another If",
         [] {
             Compute g(3);
             g.profile.subgroup_size = 32;
             g.At(0).GetAttributeU32(Attribute::SubgroupLtMask, 0);
             g.Finish();
             // The closing node is pushed by hand with block 2 as its merge, and this case opens
             // no If with that merge, so the pass cannot pair the two.
             AbstractSyntaxNode end{.type = AbstractSyntaxNode::Type::EndIf};
             end.data.end_if.merge = g.b[2];
             g.program().syntax_list.push_back(end);
             Opt::LowerWave64BallotPass(g.program(), g.runtime, g.profile);
         },
         "Assertion Failed!"},
        {"a phi that only refers to itself",
         [] {
             Cfg g(2);
             g.Edge(0, 1).Edge(1, 1);
             Inst* p = &*g.b[1]->PrependNewInst(g.b[1]->begin(), Opcode::Phi, {}, static_cast<uint32_t>(Type::U32));
             // Both operands, the one for the entry edge included, are the phi itself. A sound
             // loop phi gets at least one value from outside; here, following the operands never
             // arrives at one.
             p->AddPhiOperand(g.b[0], Value{p});
             p->AddPhiOperand(g.b[1], Value{p});
             // The lane read is what makes the pass trace the phi's operands.
             g.At(1).ReadLane(U32{Value{p}}, g.At(1).Imm32(0u));
             g.Finish();
             Opt::ReadLaneEliminationPass(g.program());
         },
         "Assertion Failed!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The child must leave with the stop code and print the message; a case that returns
        // normally fails the check.
        EXPECT_EXIT(c.run(), testing::ExitedWithCode(shader_ir_test::kStopCode), c.message);
    }
}

}  // namespace
