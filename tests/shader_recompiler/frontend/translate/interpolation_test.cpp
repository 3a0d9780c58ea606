// Vector interpolation: the IR reads of the inputs, the values computed from them and the qualifiers recorded for
// the back end. The three vertex values of a per-vertex input are told apart by a small evaluation of the emitted
// arithmetic, as the wave evaluator reads inputs without a vertex index.
#include <bit>
#include <functional>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/frontend/decode.h"
#include "tests/shader_recompiler/frontend/translate/translate_test_util.h"

namespace {

using Shader::HwStage;
using Shader::InputInterpolation;
using Shader::InterpQualifier;
using Shader::SwStage;
using Shader::IR::Attribute;
using Shader::IR::Opcode;
using translate_test::Harness;
using translate_test::LoadTaggedCode;

// Exit status that the death test requires besides the matching message.
constexpr int kStopCode = 23;
// The index 3 here must agree with Input3(), with Qualifiers() and with the attribute that the
// fixture's instructions name, or the checks would look at different inputs.
constexpr Attribute kParam3 = static_cast<Attribute>(static_cast<uint64_t>(Attribute::Param0) + 3);

// Loaded once on first use and kept for the whole run, so sequences taken from it stay valid while
// a test holds them.
const translate_test::TaggedCode& Code() {
    static const translate_test::TaggedCode code = LoadTaggedCode("interpolation");
    return code;
}

// The vertex values of Param3 component c: vertex k holds 10^k x (c + 1), so that P0 = c + 1, P1 = 10 P0,
// P2 = 100 P0.
float VertexValue(uint32_t comp, uint32_t vertex) {
    // For component 1 the vertices give 2, 20 and 200. The differences 18 and 198 match none of
    // these, so a mixed-up vertex or a missing subtraction shows in the result, and whole numbers
    // of this size are exact in float.
    float value = static_cast<float>(comp + 1);
    for (uint32_t k = 0; k < vertex; ++k)
        value *= 10.0f;
    return value;
}

// Runs the block's float arithmetic for one invocation over the given registers; returns the registers after.
std::map<uint32_t, float> EvaluateInvocation(const Shader::IR::Block& block, std::map<uint32_t, float> vgprs) {
    // Instructions run once in block order and leave their result here for later ones. The
    // registers come in by value, so the caller's map is not changed.
    std::map<const Shader::IR::Inst*, float> values;
    const auto value = [&](const Shader::IR::Value& v) {
        // at() throws if an operand has no recorded result, for instance because its instruction
        // was of an unexpected kind.
        return v.IsImmediate() ? v.F32() : values.at(v.InstRef());
    };
    for (const auto& inst : block.Instructions()) {
        switch (inst.GetOpcode()) {
        case Opcode::GetAttribute:
            EXPECT_EQ(inst.Arg(0).Attribute(), kParam3);
            // The third argument is the vertex index, which tells P0, P1 and P2 apart. A
            // host-interpolated read is expected to carry index 0.
            values[&inst] = VertexValue(inst.Arg(1).U32(), inst.Arg(2).U32());
            break;
        case Opcode::GetVectorRegister:
            // Reading a register that the caller did not seed throws, so each test's starting map
            // also states which registers the code may read.
            values[&inst] = vgprs.at(static_cast<uint32_t>(inst.Arg(0).VectorReg()));
            break;
        // Registers are modelled as floats rather than bits, so a bit cast has nothing to convert
        // and passes the value on.
        case Opcode::BitCastF32U32:
        case Opcode::BitCastU32F32:
            values[&inst] = value(inst.Arg(0));
            break;
        case Opcode::FPSub32:
            values[&inst] = value(inst.Arg(0)) - value(inst.Arg(1));
            break;
        case Opcode::FPFma32:
            // A real fused multiply-add rounds once, unlike a separate product and sum.
            values[&inst] = std::fma(value(inst.Arg(0)), value(inst.Arg(1)), value(inst.Arg(2)));
            break;
        case Opcode::SetVectorRegister:
            vgprs[static_cast<uint32_t>(inst.Arg(0).VectorReg())] = value(inst.Arg(1));
            break;
        default:
            // This records a failure and lets the loop continue; the instruction gets no value, so
            // a later use of it throws in the lookup above.
            ADD_FAILURE() << "unexpected " << Shader::IR::NameOf(inst.GetOpcode());
        }
    }
    return vgprs;
}

// Holds a fragment harness in which input 3 can be adjusted. Settings have to be made before
// Translate, since the translator works from them and records its qualifiers in harness.info.
struct Fixture {
    Harness harness{HwStage::Fragment, SwStage::Fragment};

    // BaryCoordSmoothCentroid alone: its i and j land in v0 and v1.
    Fixture() {
        harness.runtime_info.fs_info.input_addr = 1u << 2;
    }
    Shader::HwFragmentRuntimeInfo::PsInput& Input3() {
        return harness.runtime_info.fs_info.inputs[3];
    }
    // Translates the sequence into a new block under a condition that holds, and checks the
    // block's form before a test evaluates it. The harness keeps its info, so qualifiers can be
    // read after the call.
    Shader::IR::Block* Translate(std::span<const Shader::Gcn::GcnInst> insts) {
        Shader::IR::Block* block = harness.NewBlock();
        Shader::Gcn::Translator translator(harness.info, harness.runtime_info, harness.profile);
        translator.Translate(block, 0, Shader::IR::Condition::True, insts);
        translate_test::ExpectWellFormed(harness.info, block);
        return block;
    }
    InputInterpolation Qualifiers() const {
        return harness.info.input_interpolation[3];
    }
};

// It stands outside the Shader namespace, so gtest's templates do not find it by
// argument-dependent lookup. That is why comparisons are written EXPECT_TRUE(a == b) and not
// EXPECT_EQ(a, b).
bool operator==(InputInterpolation a, InputInterpolation b) {
    return a.primary == b.primary && a.auxiliary == b.auxiliary;
}

size_t CountAttributeReads(const Shader::IR::Block& block) {
    size_t count = 0;
    for (const auto& inst : block.Instructions())
        count += inst.GetOpcode() == Opcode::GetAttribute ? 1 : 0;
    return count;
}

// With the host interpolating, i and j must have no influence: v5 receives 2, the value at index
// 0, although v0 and v1 hold 0.25 and 0.5.
TEST(Interpolation, HostInterpolationReadsTheInterpolatedInputOnce) {
    Fixture f;
    const auto* block = f.Translate(Code().Sequence("pair"));
    ASSERT_EQ(CountAttributeReads(*block), 1u);
    // The host-interpolated value is vertex index 0.
    const auto vgprs = EvaluateInvocation(*block, {{0, 0.25f}, {1, 0.5f}});
    EXPECT_EQ(vgprs.at(5), VertexValue(1, 0));
    EXPECT_TRUE(f.Qualifiers() == (InputInterpolation{InterpQualifier::Smooth, InterpQualifier::Centroid}));
}

TEST(Interpolation, InShaderInterpolationComputesTheBarycentricSum) {
    Fixture f;
    f.harness.profile.interpolate_in_shader = true;
    const auto* block = f.Translate(Code().Sequence("pair"));
    const float i = 0.25f, j = 0.5f;
    // The seed -1 in v5 lets the code read its destination without a throw, and the stale value
    // must not show in the result. Expected is 2 + 18 * 0.25 + 198 * 0.5 = 105.5.
    const auto vgprs = EvaluateInvocation(*block, {{0, i}, {1, j}, {5, -1.0f}});
    const float p0 = VertexValue(1, 0), p1 = VertexValue(1, 1), p2 = VertexValue(1, 2);
    EXPECT_FLOAT_EQ(vgprs.at(5), p0 + (p1 - p0) * i + (p2 - p0) * j);
    EXPECT_EQ(f.Qualifiers().primary, InterpQualifier::PerVertex);
}

TEST(Interpolation, DefaultInputsAreConstants) {
    struct Case {
        const char* tag;
        uint8_t row;
        bool in_shader;
        float value;
    };
    // Together the rows fix the constants for x and w: row 0 has x = 0, row 1 has x = 0 and w = 1,
    // row 2 has x = 1 and w = 0, and row 3 has w = 1.
    const Case cases[] = {
        {"p2_w", 1, false, 1.0f}, {"p2_x", 1, false, 0.0f}, {"p2_x", 2, false, 1.0f}, {"p2_w", 2, true, 0.0f},
        {"p2_w", 3, false, 1.0f}, {"p2_x", 0, false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tag << " row " << int{c.row});
        Fixture f;
        f.Input3().is_default = 1;
        f.Input3().default_value = c.row;
        f.harness.profile.interpolate_in_shader = c.in_shader;
        // j is seeded with 0.5 but must not scale the constant, whichever side interpolates. The
        // qualifiers stay at their defaults because a constant needs no input.
        const auto vgprs = EvaluateInvocation(*f.Translate(Code().Sequence(c.tag)), {{1, 0.5f}});
        EXPECT_EQ(vgprs.at(5), c.value);
        EXPECT_TRUE(f.Qualifiers() == InputInterpolation{});
    }
    // The first step of a default input emits nothing, whether or not the shader interpolates.
    for (const bool in_shader : {false, true}) {
        Fixture f;
        f.Input3().is_default = 1;
        f.harness.profile.interpolate_in_shader = in_shader;
        EXPECT_TRUE(f.Translate(Code().Sequence("p1_w"))->empty());
    }
}

TEST(Interpolation, ParameterMoves) {
    struct Case {
        const char* tag;
        bool per_vertex;
        bool flat;
        bool is_default;
        float value;
        InterpQualifier primary;
    };
    // These are 2, 20 and 200, so with per-vertex inputs P10 must give 18 and P20 must give 198.
    // Without them a flat input yields 2 even for the P10 selector.
    const float p0 = VertexValue(1, 0), p1 = VertexValue(1, 1), p2 = VertexValue(1, 2);
    const Case cases[] = {
        {"mov_p0", false, false, false, p0, InterpQualifier::Flat},
        {"mov_p10", false, true, false, p0, InterpQualifier::Flat},
        {"mov_p0", true, false, false, p0, InterpQualifier::PerVertex},
        {"mov_p10", true, false, false, p1 - p0, InterpQualifier::PerVertex},
        {"mov_p20", true, false, false, p2 - p0, InterpQualifier::PerVertex},
        // A flat default input keeps the vertex value.
        {"mov_p20", true, true, true, p2, InterpQualifier::PerVertex},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tag << (c.per_vertex ? " per-vertex" : "") << (c.flat ? " flat" : ""));
        Fixture f;
        f.harness.profile.supports_fragment_barycentric = c.per_vertex;
        f.Input3().is_flat = c.flat;
        f.Input3().is_default = c.is_default;
        // A marker that differs from what the translation would pick; if it is still there
        // afterwards, the auxiliary qualifier was left alone.
        f.harness.info.input_interpolation[3].auxiliary = InterpQualifier::Sample;
        const auto vgprs = EvaluateInvocation(*f.Translate(Code().Sequence(c.tag)), {});
        EXPECT_EQ(vgprs.at(5), c.value);
        // Only the primary qualifier is written.
        EXPECT_TRUE(f.Qualifiers() == (InputInterpolation{c.primary, InterpQualifier::Sample}));
    }
}

// V_INTERP_MOV_F32 v5, selector 3, attr3.y; the assembler has no name for the selector.
constexpr uint32_t kMovSelector3[] = {0xC8160D03u};

TEST(InterpolationDeathTest, InvalidInterpolationsStop) {
    // The rows hold spans, which do not own their instructions, so the decoded program needs a
    // name and must outlive the table.
    const auto selector3 = Shader::Gcn::DecodeProgram(kMovSelector3);
    struct Case {
        const char* name;
        std::span<const Shader::Gcn::GcnInst> insts;
        std::function<void(Fixture&)> setup;
        const char* message;
    };
    // Two rows share the same assertion text, so the message cannot tell them apart; the trace
    // with the row's name does.
    const Case cases[] = {
        {"selector 3", selector3, [](Fixture&) {}, "Invalid V_INTERP_MOV_F32 selector 3"},
        {"P10 of a smooth input without per-vertex inputs", Code().Sequence("mov_p10"), [](Fixture&) {},
         "Assertion Failed!"},
        {"second step on a flat input", Code().Sequence("p2_x"), [](Fixture& f) { f.Input3().is_flat = 1; },
         "Assertion Failed!"},
        {"j in a register without barycentric", Code().Sequence("p2_unknown_barycentric"), [](Fixture&) {},
         "Unhandled barycentric attribute RenderTarget0"},
        {"input 32", Code().Sequence("p2_input32"), [](Fixture&) {}, "Overflow on register arithmetic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                Fixture f;
                c.setup(f);
                f.Translate(c.insts);
            },
            testing::ExitedWithCode(kStopCode), c.message);
    }
}

}  // namespace
