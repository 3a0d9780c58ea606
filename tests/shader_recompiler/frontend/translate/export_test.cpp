// Export translation: the attribute writes an EXP instruction makes, run in the evaluator.
#include <bit>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/frontend/translate/value_helpers.h"
#include "tests/shader_recompiler/frontend/translate/translate_test_util.h"

namespace {

using gcn_eval::kLanes;
using gcn_eval::WaveState;
using Shader::HwStage;
using Shader::Output;
using Shader::SwStage;
using Shader::IR::Attribute;
using translate_test::Harness;
using translate_test::LoadTaggedCode;

// The death tests compare the child's exit status with this number, so a stop with another status
// fails them even when the message matches.
constexpr int kStopCode = 23;

// The function-local static loads the fixture on the first call and returns the same object
// afterwards, so the tests in this file share one copy and must not depend on which of them runs
// first.
const translate_test::TaggedCode& Code() {
    static const translate_test::TaggedCode code = LoadTaggedCode("export");
    return code;
}

// Expectations are kept as bit patterns, so the comparison is exact: no rounding is tolerated, and
// 0.0 and -0.0 count as different. Bits(1.0f) is 0x3F800000.
uint32_t Bits(float value) {
    return std::bit_cast<uint32_t>(value);
}

// A colour target's format word: data format, number format, number conversion, export format.
uint32_t FormatWord(uint32_t data_format, uint32_t number_format, uint32_t conversion, uint32_t export_format) {
    // The fields start at bits 0, 6, 10 and 13 and are not masked, so a data format above 63 or a
    // number format above 15 would spill into its neighbour. FormatWord(10, 7, 0, 9) gives 0xA +
    // 0x1C0 + 0x12000 = 0x121CA.
    return data_format | (number_format << 6) | (conversion << 10) | (export_format << 13);
}
// The depth word: export format in bits 0-3, enable mask in bits 8-11.
uint32_t DepthWord(uint32_t export_format, uint32_t mask) {
    // DepthWord(1, 0b1111) gives 0xF01: format 1 with the four components enabled.
    return export_format | (mask << 8);
}

// These are the raw field values of the format words. The death tests below quote two of them in
// their messages, 4 for kFp16 and 9 for kAbgr32, so a change here has to be carried over there.
constexpr uint32_t kR32 = 1, kAR32 = 3, kFp16 = 4, kAbgr32 = 9;
constexpr uint32_t kFormat8888 = 10, kFormat16161616 = 12, kUnorm = 0, kFloat = 7;
// A select from 4 to 7 names the source component x to w, that is select minus 4. The swizzle case
// {6, 5, 4, 7} therefore expects 3.5, 2.5, 1.5, 4.5 from inputs 1.5 to 4.5.
const std::array<uint8_t, 4> kIdentity{4, 5, 6, 7};

// One expected output. The attribute and the component together form the key under which the
// evaluator's outputs are looked up, and the bits are compared exactly.
struct Written {
    Attribute attribute;
    uint32_t comp;
    uint32_t bits;
};

// One row of the table. The tag picks the instruction sequence from the fixture, the two stages
// configure the harness, and an empty list of writes means that the export must leave no output at
// all.
struct Case {
    const char* name;
    const char* tag;
    HwStage hw = HwStage::Fragment;
    SwStage sw = SwStage::Fragment;
    // Runs after v1 to v4 have received their default values, so it can replace registers as well
    // as fill in the runtime info.
    std::function<void(Harness&, WaveState&)> setup;
    std::vector<Written> written;  // every output the export writes
};

// Fills a target's whole record. The word and the swizzle are set together, so a case that passes
// no swizzle gets each component from its own position.
void SetColor(Harness& h, uint32_t target, uint32_t word, std::array<uint8_t, 4> swizzle = kIdentity) {
    h.runtime_info.fs_info.color_exports[target].format_word = word;
    h.runtime_info.fs_info.color_exports[target].swizzle = swizzle;
}

// Half-precision pairs: v1 = (1.0, 2.0), v2 = (3.0, -0.5).
void SetHalves(WaveState& state) {
    // The low half of a register is the earlier component: 0x3C00 is 1.0 and 0x4000 is 2.0, then
    // 0x4200 is 3.0 and 0xB800 is -0.5.
    state.SetVgpr(1, 0x40003C00u);
    state.SetVgpr(2, 0xB8004200u);
}

// The semantics table has no row for POS0, so POS1 uses row 0 and POS2 row 1. The position must be
// at least 1, as 0 would wrap the unsigned subtraction. The four kinds belong to components x to
// w.
void SetPositionMap(Harness& h, uint32_t position, std::array<Output, 4> kinds) {
    h.runtime_info.hw_vs_info.export_semantics[position - 1] = kinds;
}

// Unless a setup overwrites them, v1 to v4 hold 1.5, 2.5, 3.5 and 4.5, so an expected value also
// tells which source register it came from.
std::vector<Case> Cases() {
    // The expected results are 1.5f - bias and so on, rounded to float and compared bit for bit.
    // The constant must therefore equal the one in the translated code exactly.
    const float bias = 7.8431376e-06f;
    return {
        {"32-bit ABGR writes all enabled components", "mrt0", HwStage::Fragment, SwStage::Fragment,
         [](Harness& h, WaveState&) { SetColor(h, 0, FormatWord(kFormat8888, kFloat, 0, kAbgr32)); },
         {{Attribute::RenderTarget0, 0, Bits(1.5f)},
          {Attribute::RenderTarget0, 1, Bits(2.5f)},
          {Attribute::RenderTarget0, 2, Bits(3.5f)},
          {Attribute::RenderTarget0, 3, Bits(4.5f)}}},
        {"32-bit AR keeps x and w", "mrt0", HwStage::Fragment, SwStage::Fragment,
         [](Harness& h, WaveState&) { SetColor(h, 0, FormatWord(kFormat8888, kFloat, 0, kAR32)); },
         {{Attribute::RenderTarget0, 0, Bits(1.5f)}, {Attribute::RenderTarget0, 3, Bits(4.5f)}}},
        {"the swizzle picks each component's source", "mrt0", HwStage::Fragment, SwStage::Fragment,
         [](Harness& h, WaveState&) { SetColor(h, 0, FormatWord(kFormat8888, kFloat, 0, kAbgr32), {6, 5, 4, 7}); },
         {{Attribute::RenderTarget0, 0, Bits(3.5f)},
          {Attribute::RenderTarget0, 1, Bits(2.5f)},
          {Attribute::RenderTarget0, 2, Bits(1.5f)},
          {Attribute::RenderTarget0, 3, Bits(4.5f)}}},
        {"zero and one selects leave the component in place", "mrt0", HwStage::Fragment, SwStage::Fragment,
         [](Harness& h, WaveState&) { SetColor(h, 0, FormatWord(kFormat8888, kFloat, 0, kAbgr32), {0, 1, 4, 4}); },
         {{Attribute::RenderTarget0, 0, Bits(1.5f)},
          {Attribute::RenderTarget0, 1, Bits(2.5f)},
          {Attribute::RenderTarget0, 2, Bits(1.5f)},
          {Attribute::RenderTarget0, 3, Bits(1.5f)}}},
        {"a zero export format writes nothing", "mrt0", HwStage::Fragment, SwStage::Fragment,
         [](Harness&, WaveState&) {}, {}},
        {"dual-source MRT1 takes buffer 0's record", "mrt1", HwStage::Fragment, SwStage::Fragment,
         [](Harness& h, WaveState&) {
             // The two records differ on purpose: record 0 keeps x and w, record 1 would write
             // four components. Two expected outputs on RenderTarget1 thus prove that record 0 was
             // the one used.
             SetColor(h, 0, FormatWord(kFormat8888, kFloat, 0, kAR32));
             SetColor(h, 1, FormatWord(kFormat8888, kFloat, 0, kAbgr32));
             h.runtime_info.fs_info.dual_source_blending = 1;
         },
         {{Attribute::RenderTarget1, 0, Bits(1.5f)}, {Attribute::RenderTarget1, 3, Bits(4.5f)}}},
        {"compressed FP16 unpacks two registers into four components", "mrt0_compr", HwStage::Fragment,
         SwStage::Fragment,
         [](Harness& h, WaveState& s) {
             // The half-float export format goes with a compressed instruction; the same word on
             // the uncompressed one is a death case below. SetHalves then replaces the defaults in
             // v1 and v2.
             SetColor(h, 0, FormatWord(kFormat16161616, kFloat, 0, kFp16));
             SetHalves(s);
         },
         {{Attribute::RenderTarget0, 0, Bits(1.0f)},
          {Attribute::RenderTarget0, 1, Bits(2.0f)},
          {Attribute::RenderTarget0, 2, Bits(3.0f)},
          {Attribute::RenderTarget0, 3, Bits(-0.5f)}}},
        {"8-bit unorm targets take the export bias after the conversion", "mrt0", HwStage::Fragment,
         SwStage::Fragment,
         [](Harness& h, WaveState&) {
             // The inputs lie above 1.0 and the expected values do too, so the case also shows
             // that the export does not clamp before it subtracts the bias.
             SetColor(h, 0, FormatWord(kFormat8888, kUnorm, 0, kAbgr32));
             h.profile.unorm8_export_bias = true;
         },
         {{Attribute::RenderTarget0, 0, Bits(1.5f - bias)},
          {Attribute::RenderTarget0, 1, Bits(2.5f - bias)},
          {Attribute::RenderTarget0, 2, Bits(3.5f - bias)},
          {Attribute::RenderTarget0, 3, Bits(4.5f - bias)}}},
        {"16-bit unorm targets take no bias", "mrt0", HwStage::Fragment, SwStage::Fragment,
         [](Harness& h, WaveState&) {
             // Apart from the data format this repeats the 8-bit case, with the same profile flag
             // set, so the format alone has to switch the bias off.
             SetColor(h, 0, FormatWord(kFormat16161616, kUnorm, 0, kAbgr32));
             h.profile.unorm8_export_bias = true;
         },
         {{Attribute::RenderTarget0, 0, Bits(1.5f)},
          {Attribute::RenderTarget0, 1, Bits(2.5f)},
          {Attribute::RenderTarget0, 2, Bits(3.5f)},
          {Attribute::RenderTarget0, 3, Bits(4.5f)}}},
        {"an integer target's conversion writes the integer bits", "mrt0", HwStage::Fragment, SwStage::Fragment,
         [](Harness& h, WaveState&) { SetColor(h, 0, FormatWord(kFormat8888, 2, 1, kR32)); },
         {{Attribute::RenderTarget0, 0, 1u}}},
        {"MRTZ x writes depth only", "mrtz_x", HwStage::Fragment, SwStage::Fragment,
         [](Harness& h, WaveState&) { h.runtime_info.fs_info.depth_export_word = DepthWord(kR32, 0b1111); },
         {{Attribute::Depth, 0, Bits(1.5f)}}},
        {"the depth enable mask limits an uncompressed MRTZ", "mrtz_all", HwStage::Fragment, SwStage::Fragment,
         [](Harness& h, WaveState&) { h.runtime_info.fs_info.depth_export_word = DepthWord(kAbgr32, 0b0001); },
         {{Attribute::Depth, 0, Bits(1.5f)}}},
        {"MRTZ components go to depth, stencil, sample mask and null", "mrtz_all", HwStage::Fragment,
         SwStage::Fragment,
         [](Harness& h, WaveState&) { h.runtime_info.fs_info.depth_export_word = DepthWord(kAbgr32, 0b1111); },
         {{Attribute::Depth, 0, Bits(1.5f)},
          {Attribute::StencilRef, 0, Bits(2.5f)},
          {Attribute::SampleMask, 0, Bits(3.5f)},
          {Attribute::Null, 0, Bits(4.5f)}}},
        {"compressed MRTZ uses the low half of the second register", "mrtz_compr", HwStage::Fragment,
         SwStage::Fragment,
         [](Harness& h, WaveState& s) {
             // The enable mask is 0 and still three outputs are expected, so the mask does not
             // limit a compressed export here. The fourth half, -0.5 in the top of v2, must not
             // appear.
             h.runtime_info.fs_info.depth_export_word = DepthWord(kFp16, 0);
             SetHalves(s);
         },
         {{Attribute::Depth, 0, Bits(1.0f)}, {Attribute::StencilRef, 0, Bits(2.0f)},
          {Attribute::SampleMask, 0, Bits(3.0f)}}},
        {"POS0 is the position", "pos0", HwStage::Vertex, SwStage::Vertex, [](Harness&, WaveState&) {},
         {{Attribute::Position0, 0, Bits(1.5f)},
          {Attribute::Position0, 1, Bits(2.5f)},
          {Attribute::Position0, 2, Bits(3.5f)},
          {Attribute::Position0, 3, Bits(4.5f)}}},
        {"POS1 x mapped to the point size", "pos1_x", HwStage::Vertex, SwStage::Vertex,
         [](Harness& h, WaveState&) {
             // Only x has a meaning in this map. The next case reuses the map but exports y, whose
             // kind is None, and expects nothing.
             SetPositionMap(h, 1, {Output::PointSize, Output::None, Output::None, Output::None});
         },
         {{Attribute::PointSize, 0, Bits(1.5f)}}},
        {"an unmapped POS1 component is skipped", "pos1_y", HwStage::Vertex, SwStage::Vertex,
         [](Harness& h, WaveState&) {
             SetPositionMap(h, 1, {Output::PointSize, Output::None, Output::None, Output::None});
         },
         {}},
        {"POS2 mapped to clip distance 4", "pos2_x", HwStage::Vertex, SwStage::Vertex,
         [](Harness& h, WaveState&) {
             // Clip distance n has the output number 15 + n, so 19 must arrive as component 4 of
             // ClipDistance.
             SetPositionMap(h, 2, {static_cast<Output>(15 + 4), Output::None,
                                   Output::None, Output::None});
         },
         {{Attribute::ClipDistance, 4, Bits(1.5f)}}},
        {"POS2 mapped to cull distance 7", "pos2_x", HwStage::Vertex, SwStage::Vertex,
         [](Harness& h, WaveState&) {
             // Cull distance n has the output number 7 + n. Index 7 gives 14, directly below 15
             // where the clip distances start, so this case guards the border between the two
             // ranges.
             SetPositionMap(h, 2, {static_cast<Output>(7 + 7), Output::None,
                                   Output::None, Output::None});
         },
         {{Attribute::CullDistance, 7, Bits(1.5f)}}},
        {"a point size under tessellation emulation is dropped", "pos1_x", HwStage::Vertex, SwStage::Vertex,
         [](Harness& h, WaveState&) {
             // The map is the one that wrote a point size above; the tessellation field set next
             // is the sole difference and must suppress the write.
             SetPositionMap(h, 1, {Output::PointSize, Output::None, Output::None, Output::None});
             h.runtime_info.vs_info.tess_emulated_primitive = 1;
         },
         {}},
        {"parameters take the enabled components", "param5", HwStage::Vertex, SwStage::Vertex,
         [](Harness&, WaveState&) {}, {{Attribute::Param0 + 5, 0, Bits(1.5f)}, {Attribute::Param0 + 5, 2, Bits(3.5f)}}},
        {"the null target is written plainly", "null", HwStage::Fragment, SwStage::Fragment,
         [](Harness&, WaveState&) {}, {{Attribute::Null, 0, Bits(1.5f)}}},
    };
}

// Runs each row on its own and checks three things: no evaluator error, the exact number of
// outputs, and the bits of each expected output.
TEST(Export, AttributeWrites) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        // A new harness and wave for each case keep runtime info, recorded shader info and outputs
        // from leaking into the next one.
        Harness harness(c.hw, c.sw);
        WaveState state;
        // The defaults go in before setup runs; in the reverse order they would overwrite the
        // packed halves of the compressed cases.
        state.SetVgpr(1, Bits(1.5f));
        state.SetVgpr(2, Bits(2.5f));
        state.SetVgpr(3, Bits(3.5f));
        state.SetVgpr(4, Bits(4.5f));
        c.setup(harness, state);
        harness.Run(Code().Sequence(c.tag), state);
        // The streamed message is evaluated only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(state.errors.empty()) << state.errors.front();
        // The loop below finds missing or wrong outputs but would not notice extra ones; comparing
        // the counts closes that gap.
        EXPECT_EQ(state.outputs.size(), c.written.size());
        for (const Written& w : c.written) {
            // ASSERT_NE leaves the whole test function when an output is missing, because the
            // iterator must not be dereferenced then. The remaining cases are skipped in that
            // event.
            const auto it = state.outputs.find({w.attribute, w.comp});
            ASSERT_NE(it, state.outputs.end()) << Shader::IR::NameOf(w.attribute) << "." << w.comp;
            EXPECT_EQ(it->second[0], w.bits) << Shader::IR::NameOf(w.attribute) << "." << w.comp;
            // The inputs are the same in all lanes, so the first and the last lane stand for the
            // rest.
            EXPECT_EQ(it->second[kLanes - 1], w.bits);
        }
    }
}

// No colour format is configured, yet bit 1 of the mask must be set for mrt1. Both sequences run
// on one harness, so the mask gathers their effects, and the depth export must not add a bit of
// its own.
TEST(Export, ColourExportsMarkTheTargetEvenWhenNothingIsWritten) {
    Harness harness(HwStage::Fragment, SwStage::Fragment);
    harness.runtime_info.fs_info.depth_export_word = DepthWord(kR32, 0b0001);
    WaveState state;
    harness.Run(Code().Sequence("mrt1"), state);
    harness.Run(Code().Sequence("mrtz_x"), state);
    EXPECT_EQ(harness.info.render_target_mask, 0b10u);
}

// Runs one fragment and one vertex export with part of the wave inactive; the vertex row expects
// no lane to be discarded.
TEST(Export, ValidMaskDiscardsInactiveLanesOfFragmentShadersOnly) {
    struct StageCase {
        HwStage hw;
        SwStage sw;
        const char* tag;
        bool discards;
    };
    const StageCase cases[] = {
        {HwStage::Fragment, SwStage::Fragment, "mrt0_vm", true},
        {HwStage::Vertex, SwStage::Vertex, "pos0", false},
    };
    for (const StageCase& c : cases) {
        SCOPED_TRACE(c.tag);
        Harness harness(c.hw, c.sw);
        WaveState state;
        // 0xFF leaves lanes 0 to 7 active. Lane 8 is therefore the first one that the fragment
        // case has to discard, which is the l >= 8 in the check below.
        state.SetExecMask(0xFFull);
        harness.Run(Code().Sequence(c.tag), state);
        for (int l = 0; l < kLanes; ++l)
            ASSERT_EQ(state.discarded[l], c.discards && l >= 8) << "lane " << l;
    }
}

// Each row breaks one rule of the export translation and names the text that the stop must print.
TEST(ExportDeathTest, BrokenExportRulesStop) {
    struct DeathCase {
        const char* tag;
        HwStage hw;
        SwStage sw;
        std::function<void(Harness&)> setup;
        const char* message;
    };
    // The two mrt0 rows mirror each other: a 32-bit format on a compressed export, then the
    // half-float format on an uncompressed one. The numbers 9 and 4 in the messages are kAbgr32
    // and kFp16.
    const DeathCase cases[] = {
        {"param_compr", HwStage::Vertex, SwStage::Vertex, [](Harness&) {},
         "Compressed exports only supported for render targets"},
        {"mrt0_compr", HwStage::Fragment, SwStage::Fragment,
         [](Harness& h) { SetColor(h, 0, FormatWord(kFormat8888, kFloat, 0, kAbgr32)); },
         "Unimplemented compressed export format 9"},
        {"mrt0", HwStage::Fragment, SwStage::Fragment,
         [](Harness& h) { SetColor(h, 0, FormatWord(kFormat16161616, kFloat, 0, kFp16)); },
         "Unimplemented uncompressed export format 4"},
        {"pos1_x", HwStage::Vertex, SwStage::Vertex,
         [](Harness& h) { SetPositionMap(h, 1, {static_cast<Output>(2), Output::None, Output::None, Output::None}); },
         "Unhandled output 2 on attribute Position1"},
    };
    for (const DeathCase& c : cases) {
        SCOPED_TRACE(c.tag);
        // EXPECT_EXIT runs the block in a child process and matches the message against its error
        // output. Harness and wave are built inside the block, so the parent's state stays
        // untouched by the stop.
        EXPECT_EXIT(
            {
                Harness harness(c.hw, c.sw);
                c.setup(harness);
                WaveState state;
                harness.Run(Code().Sequence(c.tag), state);
            },
            testing::ExitedWithCode(kStopCode), c.message);
    }
}

}  // namespace
