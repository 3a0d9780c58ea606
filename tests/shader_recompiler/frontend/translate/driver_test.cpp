// The translation driver over whole assembled shaders.
#include <gtest/gtest.h>

#include "shader_recompiler/ir/validate.h"
#include "shader_recompiler/recompiler.h"
#include "tests/shader_recompiler/frontend/translate/translate_test_util.h"

namespace {

namespace IR = Shader::IR;
using Node = IR::AbstractSyntaxNode;

constexpr int kStopCode = 23;

TEST(Driver, EndOnlyShaderStructuresIntoTwoBlocksAndAReturn) {
    translate_test::Harness harness;
    const std::vector<uint32_t> code = translate_test::LoadFixtureWords("driver_endpgm");
    testing::internal::CaptureStderr();
    IR::Program program =
        Shader::TranslateProgram(code, harness.pools, harness.info, harness.runtime_info, harness.profile);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("First instruction is not s_mov_b32 vcc_hi, #imm"), std::string::npos) << log;

    ASSERT_EQ(program.syntax_list.size(), 3u);
    EXPECT_EQ(program.syntax_list[0].type, Node::Type::Block);
    EXPECT_EQ(program.syntax_list[1].type, Node::Type::Block);
    EXPECT_EQ(program.syntax_list[2].type, Node::Type::Return);
    IR::Block* first = program.syntax_list[0].data.block;
    IR::Block* last = program.syntax_list[1].data.block;
    EXPECT_EQ(program.blocks, (IR::BlockList{first, last}));
    EXPECT_EQ(program.post_order_blocks, (IR::BlockList{last, first}));
    // The translated block holds the prologue.
    bool has_prologue = false;
    for (const auto& inst : first->Instructions())
        has_prologue |= inst.GetOpcode() == IR::Opcode::Prologue;
    EXPECT_TRUE(has_prologue);
}

TEST(Driver, ConditionalBlockBecomesAWellFormedStructuredProgram) {
    translate_test::Harness harness;
    const std::vector<uint32_t> code = translate_test::LoadFixtureWords("driver_branch");
    IR::Program program =
        Shader::TranslateProgram(code, harness.pools, harness.info, harness.runtime_info, harness.profile);
    EXPECT_FALSE(harness.info.translation_failed);
    const std::vector<std::string> problems = IR::ValidateProgram(program);
    EXPECT_TRUE(problems.empty()) << problems.front();
    size_t ifs = 0;
    for (const Node& node : program.syntax_list)
        ifs += node.type == Node::Type::If ? 1 : 0;
    EXPECT_EQ(ifs, 1u);
    EXPECT_GE(program.blocks.size(), 3u);
    EXPECT_EQ(program.post_order_blocks.back(), program.blocks.front());
    EXPECT_EQ(program.post_order_blocks.size(), program.blocks.size());

    // The pools are reused: a second translation with them starts from released contents.
    IR::Program again =
        Shader::TranslateProgram(code, harness.pools, harness.info, harness.runtime_info, harness.profile);
    EXPECT_EQ(again.blocks.size(), program.blocks.size());
    EXPECT_TRUE(IR::ValidateProgram(again).empty());
}

// Translating `code` ends in the recompiler's stop with a message matching `message`.
void ExpectStop(const std::vector<uint32_t>& code, const char* message) {
    EXPECT_EXIT(
        {
            translate_test::Harness harness;
            Shader::TranslateProgram(code, harness.pools, harness.info, harness.runtime_info, harness.profile);
        },
        testing::ExitedWithCode(kStopCode), message);
}

TEST(DriverDeathTest, MissingOpcodeStopsAfterTheWholeShaderIsTranslated) {
    ExpectStop(translate_test::LoadFixtureWords("driver_missing"), "Unknown opcode S_LSHR_B64(.|\n)*Shader translation has failed");
}

// Guest code is read only within its span: a shader cut short inside an instruction stops with a message instead of
// reading past its end.
TEST(DriverDeathTest, ShaderCutShortStops) {
    std::vector<uint32_t> code = translate_test::LoadFixtureWords("driver_branch");
    code.resize(1);  // the first instruction without its literal
    ExpectStop(code, "shader code ends inside an instruction at offset 0x4");
}

// The first block holds the prologue and has no predecessor to give its registers their values on entry, so a
// branch back to it is refused rather than left to a module with values used before they are defined.
TEST(DriverDeathTest, BranchBackToTheFirstInstructionStops) {
    ExpectStop(translate_test::LoadFixtureWords("driver_entry_loop"), "Shader branches back to its first instruction");
}

TEST(DriverDeathTest, ExportInAComputeShaderStops) {
    ExpectStop(translate_test::LoadFixtureWords("driver_compute_export"), "Export in a compute shader");
}

// The check after each pass names the first pass that leaves the program invalid, and does nothing when off.
TEST(DriverDeathTest, PassValidatorNamesThePassThatBreaksTheProgram) {
    translate_test::Harness harness;
    IR::Program program = Shader::TranslateProgram(translate_test::LoadFixtureWords("driver_branch"), harness.pools,
                                                   harness.info, harness.runtime_info, harness.profile);
    Shader::PassValidator{program, true}.After("SoundPass");
    // An edge that the successor's predecessors do not mirror.
    program.blocks.front()->ImmSuccessors().push_back(program.blocks.back());
    Shader::PassValidator{program, false}.After("BreakingPass");
    EXPECT_EXIT(Shader::PassValidator(program, true).After("BreakingPass"), testing::ExitedWithCode(kStopCode),
                "IR invalid after BreakingPass:\n.*is not mirrored");
}

TEST(Driver, PostOrderOfADiamond) {
    translate_test::Harness harness;
    IR::Block* a = harness.NewBlock();
    IR::Block* b = harness.NewBlock();
    IR::Block* c = harness.NewBlock();
    IR::Block* d = harness.NewBlock();
    a->AddBranch(b);
    a->AddBranch(c);
    b->AddBranch(d);
    c->AddBranch(d);
    EXPECT_EQ(IR::PostOrder(a), (IR::BlockList{d, b, c, a}));
    EXPECT_EQ(a->PostOrderNumber(), 3u);
    EXPECT_EQ(d->PostOrderNumber(), 0u);
}

}  // namespace
