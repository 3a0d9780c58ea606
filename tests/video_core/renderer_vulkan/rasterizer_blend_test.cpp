// Blending of the rasterizer's draws, pixel for pixel against the same triangle drawn by a plain Vulkan pipeline on
// the same device over the same pattern: the blend registers must give Vulkan's blend state; the squared minimum and
// maximum, which Vulkan has no state for, against the arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <vector>

#include "test_shaders/reference_colour.h"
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
    // Example: Control(4, 0, 5) packs to 4 | 5 << 8 | 1 << 30 = 0x40000504. The fields are not
    // masked, so an oversized argument would spill into the next field. Bit 29 says that the alpha
    // fields count; with it clear, alpha blends like the colour, which is why such cases repeat
    // their colour factors for alpha in the expected state.
    return src | comb << 5 | dst << 8 | alpha_src << 16 | alpha_comb << 21 | alpha_dst << 24 |
           (separate ? 1u : 0u) << 29 | 1u << 30;
}

vk::PipelineColorBlendAttachmentState Blend(BF src, BO op, BF dst, BF alpha_src, BO alpha_op, BF alpha_dst) {
    // The parameters run source, operation, destination like Control's, while the Vulkan structure
    // takes both factors before the operation.
    return {true, src, dst, op, alpha_src, alpha_dst, alpha_op};
}

// A pattern word's bytes as the reference target's clear colour.
std::array<float, 4> PatternColour(uint32_t pattern) {
    std::array<float, 4> colour{};
    // Byte 0 is red. Dividing by 255 is the inverse of the unorm store, so the cleared target
    // holds exactly the pattern word again and pixels outside the triangle can be compared for
    // equality too.
    for (uint32_t c = 0; c < 4; ++c)
        colour[c] = static_cast<float>(pattern >> (8 * c) & 0xFF) / 255.0f;
    return colour;
}

std::vector<uint32_t> Reference(const vk::PipelineColorBlendAttachmentState& blend, std::array<float, 4> colour,
                                std::array<float, 4> constants, uint32_t pattern) {
    draw_harness::DrawSetup setup;
    setup.stages = {
        {vk::ShaderStageFlagBits::eVertex,
         {std::begin(HostShaders::REFERENCE_TRIANGLE), std::end(HostShaders::REFERENCE_TRIANGLE)}},
        {vk::ShaderStageFlagBits::eFragment,
         {std::begin(HostShaders::REFERENCE_COLOUR), std::end(HostShaders::REFERENCE_COLOUR)}},
    };
    setup.push_data = draw_harness::AsBytes(std::span<const float>{colour});
    setup.colour_formats = {vk::Format::eR8G8B8A8Unorm};
    // The clear is the destination the blend reads, as the refilled guest target is for the
    // rasterizer's draw.
    setup.clear_colour = PatternColour(pattern);
    setup.blend = blend;
    setup.blend_constants = constants;
    setup.width = kSize;
    setup.height = kSize;
    const draw_harness::DrawResult result = draw_harness::Draw(setup);
    std::vector<uint32_t> words(kSize * kSize);
    // If the harness returns no image or one of another size, the words stay zero and are compared
    // with the drawn pixels as they are.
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
    // In the constant colour case the red result is 0.25 + 0.75 * destination, and alpha becomes 1
    // because the alpha constant is 1. The reverse subtract case takes 0.0625, about 16 steps of
    // 255, off each colour channel, while its separate alpha factors, zero and one, keep the
    // target's alpha.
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
        // Written in every case, with zeros where the blend has no use for them, so that no
        // constants carry over from an earlier case.
        setup.Context(0xA105, {TriangleRegisters::Bits(c.constants[0]), TriangleRegisters::Bits(c.constants[1]),
                               TriangleRegisters::Bits(c.constants[2]), TriangleRegisters::Bits(c.constants[3])});
        setup.Sh(0x2C0C, {TriangleRegisters::Bits(c.colour[0]), TriangleRegisters::Bits(c.colour[1]),
                          TriangleRegisters::Bits(c.colour[2]), TriangleRegisters::Bits(c.colour[3])});
        rasterizer->Draw(false, 0, nullptr);
        const std::vector<uint32_t> drawn = TargetWords();
        const std::vector<uint32_t> reference = Reference(c.blend, c.colour, c.constants, pattern);
        // A reference that drew nothing would still hold the pattern, and would then agree with a
        // rasterizer that drew nothing as well.
        ASSERT_NE(reference[0], pattern) << "the reference draws over the first pixel";
        uint32_t differ = 0;
        for (uint32_t i = 0; i < kSize * kSize; ++i)
            differ += drawn[i] != reference[i];
        EXPECT_EQ(differ, 0u) << "first pixel: drawn " << std::hex << drawn[0] << ", reference " << reference[0];
    }
}

// The minimum or maximum of the squares of source and destination colour, which Vulkan blending cannot weigh: the
// draw blends min or max, then draws again multiplying by the destination. Against the arithmetic, with the
// intermediate result stored at 8 bits as the target holds it.
TEST_F(RasterizerTest, SquaredMinimumAndMaximumMatchTheArithmetic) {
    // The factors multiply each colour by itself. As no channel is negative, min(s * s, d * d)
    // equals min(s, d) squared, and likewise for the maximum, so squaring can follow the choice.
    constexpr uint32_t kSrcColor = 2, kDstColor = 8, kOne = 1, kMin = 2, kMax = 3;
    const std::array<float, 4> colour{0.5f, 0.25f, 0.75f, 1.0f};
    regs()[AmdGpu::Reg::NumIndices] = 3;
    uint32_t pattern = 0xFF604020u;
    for (const uint32_t func : {kMin, kMax}) {
        SCOPED_TRACE(func == kMin ? "minimum" : "maximum");
        // The minimum runs over 0xFF705030 and the maximum over 0xFF806040. Against the colour
        // (0.5, 0.25, 0.75), source and destination each win at least one channel in both runs.
        pattern += 0x00101010u;
        RefillPattern(pattern);
        TriangleRegisters setup(regs(), liverpool.state_hash);
        // Alpha has factors of one and is not squared, hence the separate control and the
        // exception for channel 3 below.
        setup.Context(0xA1E0, {Control(kSrcColor, func, kDstColor, kOne, func, kOne, true)});
        setup.Sh(0x2C0C, {TriangleRegisters::Bits(colour[0]), TriangleRegisters::Bits(colour[1]),
                          TriangleRegisters::Bits(colour[2]), TriangleRegisters::Bits(colour[3])});
        rasterizer->Draw(false, 0, nullptr);
        uint32_t expected = 0;
        for (uint32_t c = 0; c < 4; ++c) {
            const float d = static_cast<float>(pattern >> (8 * c) & 0xFF) / 255.0f;
            const float chosen = func == kMin ? std::min(colour[c], d) : std::max(colour[c], d);
            // Green in the minimum run: 0.25 is stored as 64, and 64 * 64 / 255 gives 16. The
            // whole expected word there is 0xFF311009.
            const float stored = std::round(chosen * 255.0f) / 255.0f;
            const float value = c == 3 ? stored : stored * stored;
            expected |= static_cast<uint32_t>(std::lround(value * 255.0f)) << (8 * c);
        }
        uint32_t inside = 0, outside = 0, off_by_more = 0;
        for (const uint32_t pixel : TargetWords()) {
            // Neither expected word is near its pattern, so equality with the pattern marks a
            // pixel the triangle did not cover.
            if (pixel == pattern) {
                ++outside;
                continue;
            }
            ++inside;
            for (uint32_t c = 0; c < 4; ++c) {
                const int got = static_cast<int>(pixel >> (8 * c) & 0xFF);
                const int want = static_cast<int>(expected >> (8 * c) & 0xFF);
                // This counts channels, not pixels. One step is allowed because a tie may round
                // either way: red in the maximum run is 127.5 before the store, and 127 squares to
                // 63 where 128 squares to 64.
                off_by_more += std::abs(got - want) > 1;
            }
        }
        EXPECT_NEAR(inside, kTriangle, 32u);
        EXPECT_EQ(inside + outside, kSize * kSize);
        EXPECT_EQ(off_by_more, 0u) << "expected " << std::hex << expected;
    }
}

}  // namespace
