// Malformed IR reaching a pass is an internal error: the process stops with the check's message.
#include "pass_test_util.h"
#include "shader_recompiler/ir/passes/passes.h"

namespace {

using namespace shader_passes_test;
namespace Opt = Shader::Optimization;

// Each case runs in a child process of the death test, so a stop there does not end the test
// program. The message is a regular expression that has to match only part of the child's error
// output.
TEST(PassInternalErrors, StopWithTheirMessage) {
    struct Case {
        const char* name;
        std::function<void()> run;
        const char* message;
    };
    const Case cases[] = {
        {"a virtual register of two types, which has no undefined value",
         [] {
             Cfg g(1);
             // The register is read with no write before it, so the SSA rewrite needs an undefined
             // value, and a type with two bits set does not name one.
             const VirtualReg reg{1, Type::U32 | Type::F32};
             g.At(0).SetVirtualReg(VirtualReg{2, Type::U32}, g.At(0).GetVirtualReg(reg));
             g.Finish();
             Opt::SsaRewritePass(g.program());
         },
         "Unreachable code!\nUnknown virtual reg type U32"},
        {"a scalar register past the last one",
         [] {
             Cfg g(1);
             g.b[0]->AppendNewInst(Opcode::SetScalarRegister, {Value{ScalarReg{104}}, Value{1u}});
             g.Finish();
             Opt::SsaRewritePass(g.program());
         },
         "Scalar register 104 out of range"},
        {"a logical not of a word",
         [] {
             Cfg g(1);
             // Appending the opcode directly takes untyped Values, which lets a U32 reach an
             // operation that wants a U1.
             g.b[0]->AppendNewInst(Opcode::LogicalNot, {Value{1u}});
             g.Finish();
             Opt::ConstantPropagationPass(g.program().post_order_blocks);
         },
         "Incompatible types U1 and U32"},
        {"a phi of a goto variable lowered",
         [] {
             Cfg g(3);
             g.Edge(0, 2).Edge(1, 2);
             Inst* phi = &*g.b[2]->PrependNewInst(g.b[2]->begin(), Opcode::Phi, {}, static_cast<uint32_t>(Type::U1));
             // The phi is tagged by hand as belonging to a goto variable, a register type that the
             // lowering to registers does not handle.
             phi->SetRegTag(RegTag{RegType::Goto, 0, 0});
             g.Finish();
             Opt::LowerPhisToRegsPass(g.program());
         },
         "Unreachable code!\nUnknown reg type 366"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.run(), testing::ExitedWithCode(shader_ir_test::kStopCode), c.message);
    }
}

}  // namespace
