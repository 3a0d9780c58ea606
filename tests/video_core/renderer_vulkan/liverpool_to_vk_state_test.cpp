// Draw-state translations of register codes, and the component orders of colour buffers; guest codes without a
// Vulkan value answer none so the draw can be refused.
#include <array>
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "video_core/amdgpu/surface_regs.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"

namespace {

using namespace Vulkan::LiverpoolToVK;

// Feeds guest register codes to the translation functions and compares the answers with fixed
// tables. The Try functions return an optional, and the codes tested include gaps in the numbering
// and values past the end, where it must be empty. Whether a primitive is culled is asked
// separately from its topology: codes 9 and 17 both become patch lists, yet of these two just 9 is
// culled. The last test packs a format and a swap into a register word and checks the component
// order derived from them.
TEST(DrawStateTranslation, PrimitiveTypes) {
    using T = vk::PrimitiveTopology;
    struct Case {
        uint32_t code;
        std::optional<T> topology;
        bool culled;
    };
    const Case cases[] = {
        {0, std::nullopt, false},        {1, T::ePointList, false},       {3, T::eLineStrip, false},
        {4, T::eTriangleList, true},     {5, T::eTriangleFan, true},      {7, std::nullopt, false},
        {8, std::nullopt, false},        {9, T::ePatchList, true},        {13, T::eTriangleStripWithAdjacency, true},
        {14, std::nullopt, false},       {16, std::nullopt, false},       {17, T::ePatchList, false},
        {18, std::nullopt, false},       {19, T::ePatchList, true},       {20, T::eTriangleStrip, true},
        {21, T::eTriangleFan, true},     {22, std::nullopt, false},       {31, std::nullopt, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TryPrimitiveType(c.code), c.topology) << c.code;
        EXPECT_EQ(IsPrimitiveCulled(c.code), c.culled) << c.code;
    }
}

TEST(DrawStateTranslation, BlendFactorsAndOps) {
    using B = vk::BlendFactor;
    // The index is the code. Entries 11 and 12 are a gap in the middle, and entry 21 checks the
    // first code past the last factor, 20.
    const std::array<std::optional<B>, 22> factors{
        B::eZero,          B::eOne,           B::eSrcColor,         B::eOneMinusSrcColor, B::eSrcAlpha,
        B::eOneMinusSrcAlpha, B::eDstAlpha,   B::eOneMinusDstAlpha, B::eDstColor,         B::eOneMinusDstColor,
        B::eSrcAlphaSaturate, std::nullopt,   std::nullopt,         B::eConstantColor,    B::eOneMinusConstantColor,
        B::eSrc1Color,     B::eOneMinusSrc1Color, B::eSrc1Alpha,    B::eOneMinusSrc1Alpha, B::eConstantAlpha,
        B::eOneMinusConstantAlpha, std::nullopt};
    for (uint32_t code = 0; code < factors.size(); ++code) {
        EXPECT_EQ(TryBlendFactor(code), factors[code]) << code;
        // Codes 15 to 18 are the four eSrc1 factors, which read the fragment shader's second
        // colour output.
        EXPECT_EQ(IsDualSourceBlendFactor(code), code >= 15 && code <= 18) << code;
    }
    EXPECT_EQ(TryBlendOp(0), vk::BlendOp::eAdd);
    EXPECT_EQ(TryBlendOp(1), vk::BlendOp::eSubtract);
    EXPECT_EQ(TryBlendOp(4), vk::BlendOp::eReverseSubtract);
    EXPECT_EQ(TryBlendOp(5), std::nullopt);
}

TEST(DrawStateTranslation, LogicAndStencilOps) {
    // Logic op codes are sparse and not one to one: 0x5A and 0x66 both become eXor, and 0x12 is
    // refused though it lies below mapped codes. A range check could not replace the lookup.
    EXPECT_EQ(TryLogicOp(0xCC), vk::LogicOp::eCopy);
    EXPECT_EQ(TryLogicOp(0x5A), vk::LogicOp::eXor);
    EXPECT_EQ(TryLogicOp(0x66), vk::LogicOp::eXor);
    EXPECT_EQ(TryLogicOp(0x99), vk::LogicOp::eEquivalent);
    EXPECT_EQ(TryLogicOp(0x12), std::nullopt);
    EXPECT_EQ(TryStencilOp(2), vk::StencilOp::eReplace);
    EXPECT_EQ(TryStencilOp(9), vk::StencilOp::eDecrementAndWrap);
    EXPECT_EQ(TryStencilOp(12), vk::StencilOp::eKeep);
    EXPECT_EQ(TryStencilOp(16), std::nullopt);
    EXPECT_EQ(TryCompareOp(7), vk::CompareOp::eAlways);
    EXPECT_EQ(TryCompareOp(8), std::nullopt);
    EXPECT_EQ(TryPolygonMode(2), vk::PolygonMode::eFill);
    EXPECT_EQ(TryPolygonMode(3), std::nullopt);
    EXPECT_EQ(TryCullMode(3), vk::CullModeFlagBits::eFrontAndBack);
    EXPECT_EQ(TryCullMode(4), std::nullopt);
    EXPECT_EQ(TryFrontFace(1), vk::FrontFace::eClockwise);
    EXPECT_EQ(TryFrontFace(2), std::nullopt);
}

// CB_COLORn_INFO format (bits 2..6) and component swap (bits 11..12) to the four output selectors.
TEST(ColorBufferSwizzle, Table) {
    struct Case {
        uint32_t format;
        uint32_t swap;
        // 4 to 7 pick the four components and 0 leaves a slot without one: {4, 5, 6, 7} is the
        // identity and {6, 5, 4, 7} exchanges the first and third.
        std::array<uint8_t, 4> swizzle;
    };
    const Case cases[] = {
        {10, 0, {4, 5, 6, 7}}, {10, 1, {6, 5, 4, 7}}, {10, 2, {7, 6, 5, 4}}, {10, 3, {7, 4, 5, 6}},
        {4, 3, {4, 0, 0, 0}},  // one component, alpha read as red
        {1, 0, {4, 0, 0, 0}},  {3, 1, {4, 7, 0, 0}},
        {16, 0, {6, 5, 4, 0}},  // 5_6_5 swaps red and blue
        {8, 0, {7, 6, 5, 4}},   // 10_10_10_2 reversed
        {19, 0, {5, 6, 7, 4}},  // 4_4_4_4 rotated
        {0, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        AmdGpu::ColorBuffer buffer{};
        // Format 10 with swap 1 gives 40 | 2048 = 0x828. The other words stay zero, so the result
        // rests on these two fields.
        buffer.words[4] = c.format << 2 | c.swap << 11;
        EXPECT_EQ(buffer.Swizzle(), c.swizzle) << "format " << c.format << " swap " << c.swap;
    }
}

}  // namespace
