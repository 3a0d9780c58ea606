// Blending and stencil of the rasterizer's draws, pixel for pixel against the same triangles drawn by a plain Vulkan
// pipeline on the same device over the same pattern: the blend and stencil registers must give Vulkan's blend and
// stencil state; the squared minimum and maximum, which Vulkan has no state for, against the arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "test_shaders/reference_colour.h"
#include "test_shaders/reference_positions.h"
#include "test_shaders/reference_triangle.h"
#include "tests/support/draw_harness.h"
#include "tests/video_core/renderer_vulkan/rasterizer/rasterizer_fixture.h"

namespace {

using namespace RasterizerTesting;
using RasterizerSetup::TriangleRegisters;
using BF = vk::BlendFactor;
using BO = vk::BlendOp;

// A console blend control word: colour source, function, destination, then alpha's, separate alpha, enabled.
constexpr uint32_t Control(uint32_t src, uint32_t comb, uint32_t dst, uint32_t alpha_src = 0, uint32_t alpha_comb = 0,
                           uint32_t alpha_dst = 0, bool separate = false) {
    return src | comb << 5 | dst << 8 | alpha_src << 16 | alpha_comb << 21 | alpha_dst << 24 |
           (separate ? 1u : 0u) << 29 | 1u << 30;
}

vk::PipelineColorBlendAttachmentState Blend(BF src, BO op, BF dst, BF alpha_src, BO alpha_op, BF alpha_dst) {
    return {true, src, dst, op, alpha_src, alpha_dst, alpha_op};
}

// A pattern word's bytes as the reference target's clear colour.
std::array<float, 4> PatternColour(uint32_t pattern) {
    std::array<float, 4> colour{};
    for (uint32_t c = 0; c < 4; ++c)
        colour[c] = static_cast<float>(pattern >> (8 * c) & 0xFF) / 255.0f;
    return colour;
}

// The reference draw of the first triangle in `colour`, blended by `blend`, over a target cleared to the pattern.
draw_harness::DrawSetup ReferenceSetup(const vk::PipelineColorBlendAttachmentState& blend,
                                       std::array<float, 4> colour, uint32_t pattern) {
    draw_harness::DrawSetup setup;
    setup.stages = {
        {vk::ShaderStageFlagBits::eVertex,
         {std::begin(HostShaders::REFERENCE_TRIANGLE), std::end(HostShaders::REFERENCE_TRIANGLE)}},
        {vk::ShaderStageFlagBits::eFragment,
         {std::begin(HostShaders::REFERENCE_COLOUR), std::end(HostShaders::REFERENCE_COLOUR)}},
    };
    setup.push_data = draw_harness::AsBytes(std::span<const float>{colour});
    setup.colour_formats = {vk::Format::eR8G8B8A8Unorm};
    setup.clear_colour = PatternColour(pattern);
    setup.blend = blend;
    setup.width = kSize;
    setup.height = kSize;
    return setup;
}

// The reference target's pixels in row order.
std::vector<uint32_t> ReferenceWords(const draw_harness::DrawSetup& setup) {
    const draw_harness::DrawResult result = draw_harness::Draw(setup);
    std::vector<uint32_t> words(kSize * kSize);
    if (result.colours.size() == 1 && result.colours[0].size() == words.size() * 4)
        std::memcpy(words.data(), result.colours[0].data(), words.size() * 4);
    return words;
}

TEST_F(RasterizerTest, BlendingMatchesVulkansBlendState) {
    struct Case {
        const char* name;
        uint32_t control;
        vk::PipelineColorBlendAttachmentState blend;
        std::array<float, 4> colour;
        std::array<float, 4> constants;
    };
    const Case cases[] = {
        {"source alpha over the target", Control(4, 0, 5),
         Blend(BF::eSrcAlpha, BO::eAdd, BF::eOneMinusSrcAlpha, BF::eSrcAlpha, BO::eAdd, BF::eOneMinusSrcAlpha),
         {1, 0, 0, 0.5f}, {}},
        {"additive, saturating", Control(1, 0, 1), Blend(BF::eOne, BO::eAdd, BF::eOne, BF::eOne, BO::eAdd, BF::eOne),
         {0.25f, 0.5f, 0.875f, 0.5f}, {}},
        {"reverse subtract, alpha kept", Control(1, 4, 1, 0, 0, 1, true),
         Blend(BF::eOne, BO::eReverseSubtract, BF::eOne, BF::eZero, BO::eAdd, BF::eOne),
         {0.0625f, 0.0625f, 0.0625f, 0.25f}, {}},
        {"constant colour", Control(13, 0, 14),
         Blend(BF::eConstantColor, BO::eAdd, BF::eOneMinusConstantColor, BF::eConstantColor, BO::eAdd,
               BF::eOneMinusConstantColor),
         {1, 1, 1, 1}, {0.25f, 0.5f, 0.75f, 1}},
        {"maximum", Control(1, 3, 1), Blend(BF::eOne, BO::eMax, BF::eOne, BF::eOne, BO::eMax, BF::eOne),
         {0.1f, 0.5f, 0.0f, 0.2f}, {}},
    };
    regs()[AmdGpu::Reg::NumIndices] = 3;
    uint32_t pattern = kPattern;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A pattern of its own per case, so that no case can pass on what the one before left.
        pattern += 0x00080808u;
        RefillPattern(pattern);
        TriangleRegisters setup(regs(), liverpool.state_hash);
        setup.Context(0xA1E0, {c.control});
        setup.Context(0xA105, {TriangleRegisters::Bits(c.constants[0]), TriangleRegisters::Bits(c.constants[1]),
                               TriangleRegisters::Bits(c.constants[2]), TriangleRegisters::Bits(c.constants[3])});
        setup.Sh(0x2C0C, {TriangleRegisters::Bits(c.colour[0]), TriangleRegisters::Bits(c.colour[1]),
                          TriangleRegisters::Bits(c.colour[2]), TriangleRegisters::Bits(c.colour[3])});
        rasterizer->Draw(false, 0, nullptr);
        const std::vector<uint32_t> drawn = TargetWords();
        draw_harness::DrawSetup reference_setup = ReferenceSetup(c.blend, c.colour, pattern);
        reference_setup.blend_constants = c.constants;
        const std::vector<uint32_t> reference = ReferenceWords(reference_setup);
        ASSERT_NE(reference[0], pattern) << "the reference draws over the first pixel";
        uint32_t differ = 0;
        for (uint32_t i = 0; i < kSize * kSize; ++i)
            differ += drawn[i] != reference[i];
        EXPECT_EQ(differ, 0u) << "first pixel: drawn " << std::hex << drawn[0] << ", reference " << reference[0];
    }
}

// Two triangles in one draw, each adding a quarter to every channel: the one over the left half (clockwise on the
// target, so a back face with counter-clockwise front faces) first, then the one over the right half (a front face),
// over a common top quarter where the second sees the stencil the first left. A stencil cleared to one value, then
// tested and written by the registers' state.
TEST_F(RasterizerTest, StencilMatchesVulkansStencilState) {
    using SO = vk::StencilOp;
    using CO = vk::CompareOp;
    // Console codes: functions as Vulkan's; operations keep 0, zero 1, replace with the operation value 4,
    // increment clamped 5, invert 7, increment wrapped 8, decrement wrapped 9.
    constexpr uint32_t kKeep = 0, kReplaceOpValue = 4, kIncClamp = 5, kInvert = 7, kIncWrap = 8, kDecWrap = 9;
    constexpr uint32_t kLess = 1, kEqual = 2, kGreater = 4, kAlways = 7;
    constexpr uint32_t kZ16 = 1, kZ32 = 3;
    struct Face {
        uint32_t func, fail, pass, test_value, compare_mask, write_mask, op_value;
    };
    struct Case {
        const char* name;
        uint32_t z_format;  // beside the 8-bit stencil
        vk::Format format;  // the reference's depth-stencil format
        uint32_t clear;
        Face front;
        std::optional<Face> back;  // back faces with their own state
        vk::StencilOpState reference_front, reference_back;
    };
    const auto op_state = [](SO fail, SO pass, CO compare, uint32_t compare_mask, uint32_t write_mask,
                             uint32_t reference) {
        return vk::StencilOpState{fail, pass, SO::eKeep, compare, compare_mask, write_mask, reference};
    };
    const vk::StencilOpState increment = op_state(SO::eKeep, SO::eIncrementAndClamp, CO::eEqual, 0xFF, 0xFF, 0x10);
    const vk::StencilOpState masked = op_state(SO::eKeep, SO::eInvert, CO::eEqual, 0x0F, 0x0F, 0x10 ^ 0xF0);
    const vk::StencilOpState op_value = op_state(SO::eKeep, SO::eReplace, CO::eLess, 0xFF, 0xFF, 7);
    const vk::StencilOpState on_failure = op_state(SO::eDecrementAndWrap, SO::eKeep, CO::eGreater, 0xFF, 0xFF, 0);
    const Case cases[] = {
        {"increment where equal", kZ32, vk::Format::eD32SfloatS8Uint, 0x10,
         {kEqual, kKeep, kIncClamp, 0x10, 0xFF, 0xFF, 0}, {}, increment, increment},
        {"invert under the masks, 16-bit depth", kZ16, vk::Format::eD24UnormS8Uint, 0x10,
         {kEqual, kKeep, kInvert, 0x10 ^ 0xF0, 0x0F, 0x0F, 0}, {}, masked, masked},
        {"replace with the operation value", kZ32, vk::Format::eD32SfloatS8Uint, 10,
         {kLess, kKeep, kReplaceOpValue, 12, 0xFF, 0xFF, 7}, {}, op_value, op_value},
        {"decrement where the test fails", kZ32, vk::Format::eD32SfloatS8Uint, 0,
         {kGreater, kDecWrap, kKeep, 0, 0xFF, 0xFF, 0}, {}, on_failure, on_failure},
        {"back faces with their own state", kZ32, vk::Format::eD32SfloatS8Uint, 0x20,
         {kEqual, kKeep, kKeep, 0x21, 0xFF, 0xFF, 0}, Face{kAlways, kKeep, kIncWrap, 0x20, 0xFF, 0xFF, 0},
         op_state(SO::eKeep, SO::eKeep, CO::eEqual, 0xFF, 0xFF, 0x21),
         op_state(SO::eKeep, SO::eIncrementAndWrap, CO::eAlways, 0xFF, 0xFF, 0x20)},
    };
    // (-1, -1), (1, -1), (-1, 1), then (-1, -1), (1, 1), (1, -1).
    const float positions[24] = {-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, -1, -1, 0, 1, 1, 1, 0, 1, 1, -1, 0, 1};
    constexpr uint64_t kSixPositions = kPositions + 0x100;
    std::memcpy(Guest(kSixPositions), positions, sizeof(positions));
    const std::array<float, 4> quarter{0.25f, 0.25f, 0.25f, 0.25f};
    const auto reference = [&](std::optional<draw_harness::DrawSetup::Stencil> stencil) {
        draw_harness::DrawSetup setup =
            ReferenceSetup(Blend(BF::eOne, BO::eAdd, BF::eOne, BF::eOne, BO::eAdd, BF::eOne), quarter, kPattern);
        setup.stages[0].spirv = {std::begin(HostShaders::REFERENCE_POSITIONS),
                                 std::end(HostShaders::REFERENCE_POSITIONS)};
        setup.vertices = draw_harness::AsBytes(std::span<const float>{positions});
        setup.vertex_stride = 16;
        setup.inputs = {{0, vk::Format::eR32G32B32A32Sfloat, 0}};
        setup.vertex_count = 6;
        setup.stencil = stencil;
        return ReferenceWords(setup);
    };
    const std::vector<uint32_t> unstencilled = reference(std::nullopt);
    const auto ref_mask = [](const Face& face) {
        return face.test_value | face.compare_mask << 8 | face.write_mask << 16 | face.op_value << 24;
    };
    uint64_t depth = 0x80000;  // a surface of its own per case: 16 KiB of depth, then 4 KiB of stencil
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefillPattern();
        TriangleRegisters setup(regs(), liverpool.state_hash);
        setup.Context(0xA1E0, {Control(1, 0, 1)});  // one plus one
        setup.Sh(0x2C0C, {TriangleRegisters::Bits(0.25f), TriangleRegisters::Bits(0.25f),
                          TriangleRegisters::Bits(0.25f), TriangleRegisters::Bits(0.25f)});
        setup.Sh(0x2C4C, TriangleRegisters::Sharp(Address(kSixPositions), 16, 6));
        setup.Context(0xA205, {0});  // PA_SU_SC_MODE_CNTL: counter-clockwise front faces, as the reference's, no cull
        const auto z = static_cast<uint32_t>(Address(depth) >> 8);
        const auto st = static_cast<uint32_t>(Address(depth + 0x4000) >> 8);
        depth += 0x8000;
        // DB_Z_INFO, DB_STENCIL_INFO, read and write bases, DB_DEPTH_SIZE, DB_DEPTH_SLICE; no HTILE, no depth test.
        setup.Context(0xA010, {c.z_format, 1, z, st, z, st, 7 | 7u << 11, 63});
        setup.Context(0xA005, {0});
        setup.Context(0xA002, {0});
        // First a draw whose pass clears the stencil (the render control's stencil clear) and whose test never passes.
        setup.Context(0xA00A, {c.clear});  // DB_STENCIL_CLEAR
        setup.Context(0xA000, {2});        // DB_RENDER_CONTROL: stencil clear
        setup.Context(0xA10B, {0, 0xFFFFFF});
        setup.Context(0xA200, {1});  // stencil test, function never
        regs()[AmdGpu::Reg::NumIndices] = 6;
        rasterizer->Draw(false, 0, nullptr);
        // Then the case's state.
        const Face back = c.back.value_or(c.front);
        setup.Context(0xA000, {0});
        setup.Context(0xA10B, {c.front.fail | c.front.pass << 4 | back.fail << 12 | back.pass << 16,
                               ref_mask(c.front), ref_mask(back)});
        setup.Context(0xA200, {1u | c.front.func << 8 | (c.back ? 1u << 7 | back.func << 20 : 0)});
        rasterizer->Draw(false, 0, nullptr);
        EXPECT_EQ(rasterizer->counters.failed.load() + rasterizer->counters.skipped.load(), 0u);
        const std::vector<uint32_t> drawn = TargetWords();
        const std::vector<uint32_t> expected =
            reference(draw_harness::DrawSetup::Stencil{c.format, c.clear, c.reference_front, c.reference_back});
        ASSERT_NE(expected, unstencilled) << "the stencil shows in the reference";
        uint32_t differ = 0;
        for (uint32_t i = 0; i < kSize * kSize; ++i)
            differ += drawn[i] != expected[i];
        // First row, middle: in both triangles.
        const uint32_t probe = kSize / 2;
        EXPECT_EQ(differ, 0u) << "in both: drawn " << std::hex << drawn[probe] << ", reference "
                              << expected[probe];
    }
}

// The minimum or maximum of the squares of source and destination colour, which Vulkan blending cannot weigh: the
// draw blends min or max, then draws again multiplying by the destination. Against the arithmetic, with the
// intermediate result stored at 8 bits as the target holds it.
TEST_F(RasterizerTest, SquaredMinimumAndMaximumMatchTheArithmetic) {
    constexpr uint32_t kSrcColor = 2, kDstColor = 8, kOne = 1, kMin = 2, kMax = 3;
    const std::array<float, 4> colour{0.5f, 0.25f, 0.75f, 1.0f};
    regs()[AmdGpu::Reg::NumIndices] = 3;
    uint32_t pattern = 0xFF604020u;
    for (const uint32_t func : {kMin, kMax}) {
        SCOPED_TRACE(func == kMin ? "minimum" : "maximum");
        pattern += 0x00101010u;
        RefillPattern(pattern);
        TriangleRegisters setup(regs(), liverpool.state_hash);
        setup.Context(0xA1E0, {Control(kSrcColor, func, kDstColor, kOne, func, kOne, true)});
        setup.Sh(0x2C0C, {TriangleRegisters::Bits(colour[0]), TriangleRegisters::Bits(colour[1]),
                          TriangleRegisters::Bits(colour[2]), TriangleRegisters::Bits(colour[3])});
        rasterizer->Draw(false, 0, nullptr);
        uint32_t expected = 0;
        for (uint32_t c = 0; c < 4; ++c) {
            const float d = static_cast<float>(pattern >> (8 * c) & 0xFF) / 255.0f;
            const float chosen = func == kMin ? std::min(colour[c], d) : std::max(colour[c], d);
            const float stored = std::round(chosen * 255.0f) / 255.0f;
            const float value = c == 3 ? stored : stored * stored;
            expected |= static_cast<uint32_t>(std::lround(value * 255.0f)) << (8 * c);
        }
        uint32_t inside = 0, outside = 0, off_by_more = 0;
        for (const uint32_t pixel : TargetWords()) {
            if (pixel == pattern) {
                ++outside;
                continue;
            }
            ++inside;
            for (uint32_t c = 0; c < 4; ++c) {
                const int got = static_cast<int>(pixel >> (8 * c) & 0xFF);
                const int want = static_cast<int>(expected >> (8 * c) & 0xFF);
                off_by_more += std::abs(got - want) > 1;
            }
        }
        EXPECT_NEAR(inside, kTriangle, 32u);
        EXPECT_EQ(inside + outside, kSize * kSize);
        EXPECT_EQ(off_by_more, 0u) << "expected " << std::hex << expected;
    }
}

}  // namespace
