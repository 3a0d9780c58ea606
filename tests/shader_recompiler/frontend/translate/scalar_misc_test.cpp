// Scalar flow control, messages and memory, and what the translator does with instructions it cannot translate.
#include <gtest/gtest.h>

#include "tests/shader_recompiler/frontend/translate/translate_test_util.h"

namespace {

using translate_test::Harness;
using translate_test::LoadTaggedCode;
using Shader::IR::Opcode;

// Exercises the scalar instructions whose effect lies outside plain arithmetic, and the ways
// translation can end. Tagged sequences run through a harness, and the tests then look at
// registers, the event counters of the wave state, the returned block or the failure flag. Three
// outcomes are kept apart: an instruction dropped on purpose leaves the flag clear, one without a
// translation sets it and lets the run go on, and a case treated as fatal exits the process with
// this code.
constexpr int kStopCode = 23;

const translate_test::TaggedCode& Code() {
    static const translate_test::TaggedCode code = LoadTaggedCode("scalar_misc");
    return code;
}

TEST(ScalarFlow, GetPcGivesTheOffsetOfTheNextInstruction) {
    Harness harness;
    gcn_eval::WaveState state;
    // Pins the place of the tagged instruction in the source. Instructions added before it change
    // this offset and the expected result below.
    ASSERT_EQ(Code().Offset("getpc"), 16u);
    // The start offset must be passed because Run assumes 0 otherwise. The instruction is 4 bytes
    // long, so 16 + 4 gives 20.
    const auto* block = harness.Run(Code().Sequence("getpc"), state, Code().Offset("getpc"));
    EXPECT_EQ(state.Sgpr(4), 20u);
    EXPECT_EQ(state.Sgpr(5), 0u);
    // The low half stays recognisable as a program-counter read.
    bool has_pc_read = false;
    // The value 20 alone could also come from a plain constant, so the opcode itself is looked
    // for.
    for (const auto& inst : block->Instructions())
        has_pc_read |= inst.GetOpcode() == Opcode::GetPcLo;
    EXPECT_TRUE(has_pc_read);
}

TEST(ScalarFlow, BarrierAndGeometryMessages) {
    struct Case {
        const char* tag;
        uint32_t barriers;
        uint32_t vertices;
        uint32_t primitives;
    };
    // Each message must raise its own counter and no other; gs_done raises none of them.
    const Case cases[] = {
        {"barrier", 1, 0, 0},
        {"gs_emit_stream1", 0, 1, 0},
        {"gs_cut", 0, 0, 1},
        {"gs_done", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        Harness harness;
        gcn_eval::WaveState state;
        harness.Run(Code().Sequence(c.tag), state);
        EXPECT_EQ(state.barriers, c.barriers);
        EXPECT_EQ(state.emitted_vertices, c.vertices);
        EXPECT_EQ(state.emitted_primitives, c.primitives);
    }
}

// An empty block is not enough, because an untranslated family leaves one too. The clear failure
// flag shows that these instructions were skipped on purpose.
TEST(ScalarFlow, BranchesWaitsAndNoOpsEmitNothing) {
    Harness harness;
    gcn_eval::WaveState state;
    EXPECT_TRUE(harness.Run(Code().Sequence("no_ir"), state)->empty());
    EXPECT_FALSE(harness.info.translation_failed);
}

TEST(ScalarFlowDeathTest, UnsupportedFlowControlStops) {
    for (const char* tag : {"sleep", "gs_emit_cut"}) {
        SCOPED_TRACE(tag);
        // The statement runs in a child process, so its exit does not end the test program. The
        // harness is therefore built inside it, and the text is matched against the child's error
        // output.
        EXPECT_EXIT(
            {
                Harness harness;
                gcn_eval::WaveState state;
                harness.Run(Code().Sequence(tag), state);
            },
            testing::ExitedWithCode(kStopCode), "Unreachable code!");
    }
}

TEST(ScalarMemory, LoadsReadOneDwordPerRegister) {
    Harness harness;
    gcn_eval::WaveState state;
    // SBASE 3: the address comes from s6 and s7.
    state.SetSgpr64(6, 0x1'0000'1000ull);
    // Eight dwords are filled but four are read. The expected values start at 0x104, four dwords
    // past the base, so a load that drops its offset would return 0x100 instead. The base lies
    // above 4 GiB, which makes the high half in s7 count.
    for (uint32_t i = 0; i < 8; ++i)
        state.const_memory[0x1'0000'1000ull + 4 * i] = 0x100 + i;
    harness.Run(Code().Sequence("load_x4"), state);
    EXPECT_TRUE(state.errors.empty()) << state.errors.front();
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(state.Sgpr(8 + i), 0x104 + i);
}

// The byte offset 0x40 is 64 / 4 = dword 16. The literal 256 selects dwords 256 and 257; taken as
// bytes it would give dword 64.
TEST(ScalarMemory, BufferLoadOffsets) {
    struct Case {
        const char* tag;
        uint32_t s1;
        std::vector<uint32_t> expected;
    };
    // A register offset holds bytes; the literal offset is in dwords.
    const Case cases[] = {
        {"buffer_load_reg", 0x40, {16}},
        {"buffer_load_literal", 0, {256, 257}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        Harness harness;
        gcn_eval::WaveState state;
        state.SetSgpr(1, c.s1);
        // The same value goes into s8 and keys the buffer contents, which ties the descriptor
        // register to the data.
        state.SetSgpr(8, 0xB0F);
        std::vector<uint32_t>& buffer = state.buffers[0xB0F];
        // Each dword holds its own index, so a wrong result tells which dword was read. The 300
        // entries cover the highest index used, 257.
        for (uint32_t i = 0; i < 300; ++i)
            buffer.push_back(i);
        harness.Run(Code().Sequence(c.tag), state);
        EXPECT_TRUE(state.errors.empty()) << state.errors.front();
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(state.Sgpr(12 + static_cast<uint32_t>(i)), c.expected[i]);
    }
}

TEST(ScalarMemory, MemtimeWritesBothRegisters) {
    Harness harness;
    gcn_eval::WaveState state;
    state.clock = 0x12345678'9ABCDEF0ull;
    harness.Run(Code().Sequence("memtime"), state);
    EXPECT_EQ(state.Sgpr64(4), 0x12345678'9ABCDEF0ull);
}

// The final 5 is 2 + 3 from the instruction that follows, so the failure is recorded without
// ending the translation.
TEST(Translator, MissingOpcodeFailsTheTranslationAndGoesOn) {
    Harness harness;
    gcn_eval::WaveState state;
    state.SetSgpr(0, 2);
    state.SetSgpr(1, 3);
    harness.Run(Code().Sequence("missing"), state);
    EXPECT_TRUE(harness.info.translation_failed);
    // The instruction after the missing one is still translated.
    EXPECT_EQ(state.Sgpr(6), 5u);
}

TEST(Translator, FamiliesNotYetTranslatedFailTheTranslation) {
    Harness harness;
    gcn_eval::WaveState state;
    EXPECT_TRUE(harness.Run(Code().Sequence("family_unbuilt"), state)->empty());
    EXPECT_TRUE(harness.info.translation_failed);
}

TEST(Translator, DebugProfileInstructionsAreDropped) {
    Harness harness;
    gcn_eval::WaveState state;
    EXPECT_TRUE(harness.Run(Code().Sequence("debug_profile"), state)->empty());
    EXPECT_FALSE(harness.info.translation_failed);
}

}  // namespace

namespace {

// A fetch-shader call is taken aside before the category dispatch, in the stages that can make one.
TEST(Translator, FetchShaderCallOnlyFromVertexStages) {
    // A vertex stage goes on to parse the fetch shader, which these user data do not name.
    EXPECT_EXIT(
        {
            translate_test::Harness vertex(Shader::HwStage::Vertex, Shader::SwStage::Vertex);
            gcn_eval::WaveState state;
            vertex.Run(Code().Sequence("swappc"), state);
        },
        testing::ExitedWithCode(kStopCode), "fetch shader address is null");

    // In a compute stage the same instruction stops at an assertion instead. Both cases exit with
    // the same code, so only the message tells the two paths apart.
    EXPECT_EXIT(
        {
            translate_test::Harness compute;
            gcn_eval::WaveState compute_state;
            compute.Run(Code().Sequence("swappc"), compute_state);
        },
        testing::ExitedWithCode(kStopCode), "Assertion Failed!");
}

}  // namespace
