// The translator's stage prologue, its construction-time input layout, block conditions and scratch registers.
#include <bit>
#include <map>
#include <tuple>

#include <gtest/gtest.h>

#include "tests/shader_recompiler/frontend/translate/translate_test_util.h"

namespace {

using Shader::HwStage;
using Shader::SwStage;
using Shader::Gcn::Translator;
using Shader::IR::Attribute;
namespace IR = Shader::IR;

// Checks what the translator sets up before a shader's own code: which registers the prologue
// fills for each stage, how offsets map to user registers, where scratch registers lie and when a
// block gets a branch condition. Most prologue tests fill in a harness's runtime info and an
// Inputs map, then call RunPrologue, which emits the prologue, runs it and returns the wave state
// to compare. The stage settings must be complete before that call, because the translator is
// built inside it. Settings that must stop the translator are tried in child processes that end
// with this exit code.
constexpr int kStopCode = 23;
// Fills the registers before a run, so that one the prologue left alone can be told from one it
// set to 0.
constexpr uint32_t kUnwritten = 0xDEADBEEF;

uint32_t Bits(float value) {
    return std::bit_cast<uint32_t>(value);
}

// Attribute inputs: (attribute, component) -> bits, the same in every lane unless the lane function says otherwise.
struct Inputs {
    std::map<std::pair<Attribute, uint32_t>, uint32_t> values;
    std::function<uint32_t(Attribute, uint32_t, int)> Function() const {
        // Captures a copy of the map, so the function outlives this object and later changes to
        // `values` do not reach it. The lane is ignored and a missing entry reads 0.
        return [values = values](Attribute attribute, uint32_t comp, int) {
            const auto it = values.find({attribute, comp});
            return it == values.end() ? 0u : it->second;
        };
    }
};

// Runs the prologue of a translator over the harness's records on a fresh block.
gcn_eval::WaveState RunPrologue(translate_test::Harness& harness, const Inputs& inputs,
                                std::optional<Shader::Gcn::FetchShaderData> fetch = std::nullopt) {
    gcn_eval::WaveState state;
    for (auto& lane : state.vgpr)
        lane.fill(kUnwritten);
    for (auto& lane : state.sgpr)
        lane.fill(kUnwritten);
    state.attribute = inputs.Function();
    // Each slot gets its own value, so an SGPR shows which user data dword it received: 0x102 came
    // from slot 2.
    for (uint32_t i = 0; i < 16; ++i)
        state.user_data[i] = 0x100 + i;
    Translator translator(harness.info, harness.runtime_info, harness.profile);
    // Has to be set before EmitPrologue, which uses it to decide whether the vertex index is
    // corrected for the base vertex.
    translator.fetch_data = std::move(fetch);
    IR::Block* block = harness.NewBlock();
    translator.EmitPrologue(block);
    EXPECT_EQ(block->front().GetOpcode(), IR::Opcode::Prologue);
    translate_test::ExpectWellFormed(harness.info, block);
    // The evaluator is a temporary: its per-instruction results are dropped, and only the wave
    // state is handed back.
    gcn_eval::Evaluator(state).Run(*block);
    EXPECT_TRUE(state.errors.empty()) << state.errors.front();
    return state;
}

TEST(Prologue, UserDataAndExec) {
    translate_test::Harness harness;
    // Three dwords go to s0 to s2, so s3 is the first register that must stay untouched.
    harness.runtime_info.num_user_data = 3;
    const auto state = RunPrologue(harness, {});
    EXPECT_EQ(state.Sgpr(0), 0x100u);
    EXPECT_EQ(state.Sgpr(2), 0x102u);
    EXPECT_EQ(state.Sgpr(3), kUnwritten);
    EXPECT_EQ(state.ExecMask(), ~uint64_t{0});
}

TEST(Prologue, FragmentBarycentricsLayoutWithAndWithoutSupport) {
    for (const bool supported : {true, false}) {
        SCOPED_TRACE(supported);
        translate_test::Harness harness(HwStage::Fragment, SwStage::Fragment);
        // Bits 0 and 1 each ask for a barycentric pair and bit 8 for the X position. A pair takes
        // two registers, so X lands in v4.
        harness.runtime_info.fs_info.input_addr = 0x3 | (1u << 8);
        // Only X is enabled. The barycentric pairs are still expected when the device supports
        // them.
        harness.runtime_info.fs_info.en_flags = 1u << 8;
        harness.profile.supports_fragment_barycentric = supported;
        Translator translator(harness.info, harness.runtime_info, harness.profile);
        const std::array<Attribute, 4> layout{Attribute::BaryCoordSmoothSample, Attribute::BaryCoordSmoothSample,
                                              Attribute::BaryCoordSmooth, Attribute::BaryCoordSmooth};
        for (size_t i = 0; i < layout.size(); ++i)
            EXPECT_EQ(translator.interp_by_vgpr[i], layout[i]);
        // The layout table covers interpolation only, so the slot of the X position stays empty.
        EXPECT_EQ(translator.interp_by_vgpr[4], Attribute{0});

        Inputs inputs;
        inputs.values[{Attribute::BaryCoordSmoothSample, 0}] = 10;
        inputs.values[{Attribute::BaryCoordSmoothSample, 1}] = 11;
        inputs.values[{Attribute::BaryCoordSmooth, 0}] = 20;
        inputs.values[{Attribute::BaryCoordSmooth, 1}] = 21;
        inputs.values[{Attribute::FragCoord, 0}] = Bits(7.5f);
        const auto state = RunPrologue(harness, inputs);
        // Without support the pairs are not written but keep their registers, which is why X is
        // expected in v4 in both runs.
        const std::array<uint32_t, 4> expected = supported ? std::array<uint32_t, 4>{10, 11, 20, 21}
                                                           : std::array<uint32_t, 4>{kUnwritten, kUnwritten,
                                                                                     kUnwritten, kUnwritten};
        for (uint32_t v = 0; v < 4; ++v)
            EXPECT_EQ(state.vgpr[0][v], expected[v]) << "v" << v;
        EXPECT_EQ(state.vgpr[0][4], Bits(7.5f));
    }
}

TEST(Prologue, FragmentSystemValues) {
    translate_test::Harness harness(HwStage::Fragment, SwStage::Fragment);
    // Line stipple, X (disabled), W, front face, ancillary (disabled), sample coverage.
    harness.runtime_info.fs_info.input_addr = (1u << 7) | (1u << 8) | (1u << 11) | (1u << 12) | (1u << 13) |
                                              (1u << 14);
    // A bit in input_addr reserves a register, and the same bit here gives it a value. X and
    // ancillary are reserved but not enabled and read 0, while the line stipple slot is passed
    // over without a write.
    harness.runtime_info.fs_info.en_flags = (1u << 11) | (1u << 12) | (1u << 14);
    harness.runtime_info.fs_info.num_samples = 4;
    Inputs inputs;
    // Component 3 is W; the register receives its reciprocal, 1 / 4.0 = 0.25.
    inputs.values[{Attribute::FragCoord, 3}] = Bits(4.0f);
    inputs.values[{Attribute::IsFrontFace, 0}] = 1;
    // More bits than there are samples: coverage is cut to num_samples bits, so 0xFF becomes 0xF
    // with four samples and 1 with one.
    inputs.values[{Attribute::SampleMask, 0}] = 0xFF;
    auto state = RunPrologue(harness, inputs);
    EXPECT_EQ(state.vgpr[0][0], kUnwritten);  // line stipple slot
    EXPECT_EQ(state.vgpr[0][1], Bits(0.0f));   // X not enabled
    EXPECT_EQ(state.vgpr[0][2], Bits(0.25f));  // 1 / W
    EXPECT_EQ(state.vgpr[0][3], Bits(1.0f));   // front face as a float
    EXPECT_EQ(state.vgpr[0][4], 0u);           // ancillary not enabled
    EXPECT_EQ(state.vgpr[0][5], 0xFu);         // coverage of four samples

    // The harness is used again with a new translator and block. This run has a back face, which
    // must read 0 in this mode.
    harness.runtime_info.fs_info.front_face_all_bits = 1;
    harness.runtime_info.fs_info.num_samples = 1;
    inputs.values[{Attribute::IsFrontFace, 0}] = 0;
    state = RunPrologue(harness, inputs);
    EXPECT_EQ(state.vgpr[0][3], 0u);
    EXPECT_EQ(state.vgpr[0][5], 1u);

    // A helper invocation covers no sample, so the register must be 0 although the input mask is
    // still 0xFF.
    inputs.values[{Attribute::IsHelperInvocation, 0}] = 1;
    state = RunPrologue(harness, inputs);
    EXPECT_EQ(state.vgpr[0][5], 0u);
}

TEST(Prologue, VertexInstanceRegistersFollowTheStepRates) {
    translate_test::Harness harness(HwStage::Vertex, SwStage::Vertex);
    // Beyond the vertex index in v0 this asks for three more registers: the instance index divided
    // by each step rate in v1 and v2, and the plain instance index in v3.
    harness.runtime_info.num_input_vgprs = 3;
    harness.runtime_info.vs_info.step_rate_0 = 2;
    // A step rate of 0 must give 0 and not a division by zero. The rate of 2 above turns instance
    // 9 into 9 / 2 = 4.
    harness.runtime_info.vs_info.step_rate_1 = 0;
    Inputs inputs;
    inputs.values[{Attribute::VertexId, 0}] = 41;
    inputs.values[{Attribute::InstanceId, 0}] = 9;
    const auto state = RunPrologue(harness, inputs);
    EXPECT_EQ(state.vgpr[0][0], 41u);
    EXPECT_EQ(state.vgpr[0][1], 4u);
    EXPECT_EQ(state.vgpr[0][2], 0u);
    EXPECT_EQ(state.vgpr[0][3], 9u);
}

TEST(Prologue, LocalStageHasNoStepRateRegisters) {
    translate_test::Harness harness(HwStage::Local, SwStage::Vertex);
    harness.runtime_info.num_input_vgprs = 2;
    // The same rate and instance index put 4 in v1 of the vertex stage above; here v1 must be 0.
    harness.runtime_info.vs_info.step_rate_0 = 2;
    Inputs inputs;
    inputs.values[{Attribute::InstanceId, 0}] = 9;
    const auto state = RunPrologue(harness, inputs);
    EXPECT_EQ(state.vgpr[0][1], 0u);
    EXPECT_EQ(state.vgpr[0][2], kUnwritten);
}

TEST(PrologueDeathTest, UnknownStageStops) {
    translate_test::Harness harness;
    // Replaces the stage after the harness is built with a value the prologue has no case for.
    harness.info.sw_stage = static_cast<SwStage>(9);
    EXPECT_EXIT(RunPrologue(harness, {}), testing::ExitedWithCode(kStopCode), "Unknown shader stage");
}

TEST(Prologue, IndirectDrawBaseVertex) {
    translate_test::Harness harness(HwStage::Vertex, SwStage::Vertex);
    // 0x4C is the offset of the vertex stage's first user register, so this names s5 as the place
    // for the base vertex.
    harness.runtime_info.vs_info.base_vertex_sh_offset = 0x4C + 5;
    Inputs inputs;
    inputs.values[{Attribute::VertexId, 0}] = 100;
    inputs.values[{Attribute::BaseVertex, 0}] = 30;
    auto state = RunPrologue(harness, inputs);
    EXPECT_EQ(state.Sgpr(5), 30u);
    // The vertex index input already includes the base, so the prologue takes it off: 100 - 30 =
    // 70.
    EXPECT_EQ(state.vgpr[0][0], 70u);

    // A fetch shader that adds the base itself keeps the raw index.
    Shader::Gcn::FetchShaderData fetch;
    fetch.base_vertex_sgpr = 5;
    state = RunPrologue(harness, inputs, fetch);
    EXPECT_EQ(state.vgpr[0][0], 100u);

    // The draw supplies the base in s5, so a fetch shader that expects it in s6 must stop the
    // translator.
    fetch.base_vertex_sgpr = 6;
    EXPECT_EXIT(RunPrologue(harness, inputs, fetch), testing::ExitedWithCode(kStopCode),
                "Fetch shader in indirect draw uses wrong base vertex");
}

TEST(Prologue, ComputeAndGeometryAndTessellation) {
    translate_test::Harness compute(HwStage::Compute, SwStage::Compute);
    compute.runtime_info.num_user_data = 4;
    // Enabled workgroup ids follow the four user registers without gaps: X goes to s4 and Z to s5,
    // since Y is off.
    compute.runtime_info.cs_info.tgid_enable = {1, 0, 1};
    Inputs inputs;
    inputs.values[{Attribute::LocalInvocationId, 2}] = 3;
    inputs.values[{Attribute::WorkgroupId, 0}] = 11;
    inputs.values[{Attribute::WorkgroupId, 2}] = 13;
    // This value and the two below are for the geometry and hull runs; all three stages share one
    // input map.
    inputs.values[{Attribute::PrimitiveId, 0}] = 77;
    inputs.values[{Attribute::OffChipLdsBase, 0}] = 5;
    inputs.values[{Attribute::TessFactorsBufferBase, 0}] = 6;
    auto state = RunPrologue(compute, inputs);
    EXPECT_EQ(state.vgpr[0][2], 3u);
    EXPECT_EQ(state.Sgpr(4), 11u);
    EXPECT_EQ(state.Sgpr(5), 13u);
    EXPECT_EQ(state.Sgpr(6), kUnwritten);

    translate_test::Harness geometry(HwStage::Geometry, SwStage::Geometry);
    geometry.runtime_info.gs_info.input_primitive = 4;
    state = RunPrologue(geometry, inputs);
    // The vertex offsets 0, 1 and 2 are not adjacent: the primitive id, 77, sits in v2 between the
    // second and third. v4 to v6 must stay untouched.
    const std::array<uint32_t, 7> expected{0, 1, 77, 2, kUnwritten, kUnwritten, kUnwritten};
    for (uint32_t v = 0; v < expected.size(); ++v)
        EXPECT_EQ(state.vgpr[0][v], expected[v]) << "v" << v;

    translate_test::Harness hull(HwStage::Hull, SwStage::TessellationControl);
    hull.runtime_info.num_user_data = 2;
    // Adds two scalar inputs after the two user registers: the off-chip base in s2 and the
    // tessellation factor base in s3.
    hull.runtime_info.hs_info.offchip_lds_enable = 1;
    state = RunPrologue(hull, inputs);
    EXPECT_EQ(state.vgpr[0][0], 77u);
    EXPECT_EQ(state.Sgpr(2), 5u);
    EXPECT_EQ(state.Sgpr(3), 6u);
}

TEST(PrologueDeathTest, RegisterCountersStopAtTheEndOfTheFile) {
    translate_test::Harness compute(HwStage::Compute, SwStage::Compute);
    // User data fills s0 to s102, which leaves one register, s103, for the two enabled workgroup
    // ids.
    compute.runtime_info.num_user_data = 103;
    compute.runtime_info.cs_info.tgid_enable = {1, 1, 0};
    EXPECT_EXIT(RunPrologue(compute, {}), testing::ExitedWithCode(kStopCode), "Overflow on register arithmetic");
}

TEST(Translator, UserDataRegisterOfAnShOffset) {
    struct Case {
        uint16_t offset;
        HwStage stage;
        uint8_t reg;
    };
    // Each stage has its own base offset, and the result is the distance from it: 0x4C + 3 gives 3
    // for the vertex stage. Offset 0 means no register and gives 0xFF.
    const Case cases[] = {
        {0, HwStage::Vertex, 0xFF},
        {0x4C + 3, HwStage::Vertex, 3},
        {0xCC, HwStage::Export, 0},
        {0x14C + 15, HwStage::Local, 15},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Shader::Gcn::UdRegFromShOffset(c.offset, c.stage), c.reg) << c.offset;
    // A stage has 16 user registers, 0 to 15, so base + 16 is the first offset to be refused.
    EXPECT_EXIT(Shader::Gcn::UdRegFromShOffset(0x4C + 16, HwStage::Vertex), testing::ExitedWithCode(kStopCode),
                "Out of bounds indirect SGPR copy");
}

TEST(Translator, ScratchRegistersLieAboveTheGuestRegisters) {
    translate_test::Harness harness;
    harness.runtime_info.num_allocated_vgprs = 250;
    Translator translator(harness.info, harness.runtime_info, harness.profile);
    EXPECT_EQ(translator.GetScratchVgpr(7), IR::VectorReg{250});
    // Registers are given out in the order ids are first seen, whatever their numbers: id 7 came
    // first and got v250, id 3 gets v251. Asking for id 7 again must return v250.
    EXPECT_EQ(translator.GetScratchVgpr(3), IR::VectorReg{251});
    EXPECT_EQ(translator.GetScratchVgpr(7), IR::VectorReg{250});
    // Four new ids take v252 to v255, the last of the 256 registers, so the next unseen id has to
    // stop.
    for (uint32_t id = 100; id < 104; ++id)
        translator.GetScratchVgpr(id);
    EXPECT_EXIT(translator.GetScratchVgpr(200), testing::ExitedWithCode(kStopCode), "Out of VGPRs");
}

TEST(Translator, BlockConditions) {
    const auto code = translate_test::LoadTaggedCode("scalar_misc");
    struct Case {
        IR::Condition condition;
        bool has_value;
    };
    for (const Case& c : {Case{IR::Condition::True, false}, Case{IR::Condition::False, false},
                          Case{IR::Condition::Vccnz, true}}) {
        translate_test::Harness harness;
        Translator translator(harness.info, harness.runtime_info, harness.profile);
        IR::Block* block = harness.NewBlock();
        // The instructions only serve to make the block non-empty; the condition under test is the
        // argument before them.
        translator.Translate(block, 0, c.condition, code.Sequence("barrier"));
        ASSERT_EQ(!block->BranchCondition().IsEmpty(), c.has_value);
        if (!c.has_value)
            continue;
        EXPECT_EQ(block->BranchCondition().InstRef()->GetOpcode(), IR::Opcode::ConditionRef);
        gcn_eval::WaveState state;
        // Bits 1 and 63 are set, one in each half of VCC, so a condition that looked at the low
        // half alone would fail in lane 63.
        state.SetVcc(0x8000000000000002ull);
        gcn_eval::Evaluator evaluator(state);
        evaluator.Run(*block);
        // The condition is a value per lane: a lane sees its own VCC bit, not whether the whole
        // mask is non-zero.
        for (int lane : {0, 1, 2, 63})
            EXPECT_EQ(evaluator.ValueOf(block->BranchCondition(), lane).e[0], lane == 1 || lane == 63 ? 1u : 0u);
    }
    // An empty block gets no condition either.
    translate_test::Harness harness;
    Translator translator(harness.info, harness.runtime_info, harness.profile);
    IR::Block* block = harness.NewBlock();
    translator.Translate(block, 0, IR::Condition::Vccnz, {});
    EXPECT_TRUE(block->BranchCondition().IsEmpty());
    EXPECT_TRUE(block->empty());
}

}  // namespace
