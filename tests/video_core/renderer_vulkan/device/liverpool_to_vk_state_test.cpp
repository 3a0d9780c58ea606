// Draw-state translations of register codes, and the component orders of colour buffers; guest codes without a
// Vulkan value answer none so the draw can be refused.
#include <array>
#include <bit>
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "video_core/amdgpu/surface_regs.h"
#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"

namespace {

using namespace Vulkan::LiverpoolToVK;

// Checks the topology and the culling answer together for each code, since a draw needs both.
TEST(DrawStateTranslation, PrimitiveTypes) {
    using T = vk::PrimitiveTopology;
    struct Case {
        uint32_t code;
        // No value means the draw has to be refused. In these cases such codes also answer false
        // for culling.
        std::optional<T> topology;
        // Culling follows the register code and not the Vulkan topology: 17 and 19 both become
        // patch lists, yet only 19 counts as culled.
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
    // The index is the register code. The gaps at 11 and 12 and the entry at 21, just past the
    // last factor, have to answer none.
    const std::array<std::optional<B>, 22> factors{
        B::eZero,          B::eOne,           B::eSrcColor,         B::eOneMinusSrcColor, B::eSrcAlpha,
        B::eOneMinusSrcAlpha, B::eDstAlpha,   B::eOneMinusDstAlpha, B::eDstColor,         B::eOneMinusDstColor,
        B::eSrcAlphaSaturate, std::nullopt,   std::nullopt,         B::eConstantColor,    B::eOneMinusConstantColor,
        B::eSrc1Color,     B::eOneMinusSrc1Color, B::eSrc1Alpha,    B::eOneMinusSrc1Alpha, B::eConstantAlpha,
        B::eOneMinusConstantAlpha, std::nullopt};
    for (uint32_t code = 0; code < factors.size(); ++code) {
        EXPECT_EQ(TryBlendFactor(code), factors[code]) << code;
        // Codes 15 to 18 are the factors that read the second colour output of the fragment
        // shader, the eSrc1 entries above.
        EXPECT_EQ(IsDualSourceBlendFactor(code), code >= 15 && code <= 18) << code;
    }
    EXPECT_EQ(TryBlendOp(0), vk::BlendOp::eAdd);
    EXPECT_EQ(TryBlendOp(1), vk::BlendOp::eSubtract);
    // Code 4 is the reverse subtraction, so the codes do not follow the order of Vulkan's
    // enumerants and cannot simply be cast.
    EXPECT_EQ(TryBlendOp(4), vk::BlendOp::eReverseSubtract);
    EXPECT_EQ(TryBlendOp(5), std::nullopt);
}

TEST(DrawStateTranslation, LogicAndStencilOps) {
    EXPECT_EQ(TryLogicOp(0xCC), vk::LogicOp::eCopy);
    // Two codes stand for exclusive or, 0x5A and 0x66. 0x99 is the bitwise inverse of 0x66, just
    // as equivalence is the inverse of exclusive or.
    EXPECT_EQ(TryLogicOp(0x5A), vk::LogicOp::eXor);
    EXPECT_EQ(TryLogicOp(0x66), vk::LogicOp::eXor);
    EXPECT_EQ(TryLogicOp(0x99), vk::LogicOp::eEquivalent);
    EXPECT_EQ(TryLogicOp(0x12), std::nullopt);
    EXPECT_EQ(TryStencilOp(2), vk::StencilOp::eReplace);
    EXPECT_EQ(TryStencilOp(9), vk::StencilOp::eDecrementAndWrap);
    // Code 12 is inside the encoding and answers keep, while 16 lies outside it and answers none.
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
        // A selector of 4 to 7 picks red, green, blue or alpha, and 0 gives a constant zero. {6,
        // 5, 4, 7} therefore puts blue first and red third.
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
        // Format 10 with swap 1 gives 0x28 | 0x800 = 0x828. The other fields of the word stay
        // zero.
        buffer.words[4] = c.format << 2 | c.swap << 11;
        EXPECT_EQ(buffer.Swizzle(), c.swizzle) << "format " << c.format << " swap " << c.swap;
    }
}

}  // namespace

namespace {

// Builds a colour buffer with only the fields that the clear-value decoding is tested on: format
// from bit 2, number type from bit 8, component swap from bit 11, and the two clear words in
// registers 11 and 12. Format 10 with number type 6 gives 0x28 | 0x600 = 0x628.
AmdGpu::ColorBuffer ClearBuffer(uint32_t format, uint32_t number_type, uint32_t w0, uint32_t w1 = 0,
                                uint32_t comp_swap = 0) {
    AmdGpu::ColorBuffer buffer{};
    buffer.words[4] = format << 2 | number_type << 8 | comp_swap << 11;
    buffer.words[11] = w0;
    buffer.words[12] = w1;
    return buffer;
}

// The decoding formulas: unorm v / (2^n - 1), snorm two's complement over 2^(n-1) - 1 unclamped, halves, small
// unsigned floats, raw words for integers and 32-bit floats; refused types keep (0, 0, 0, 1).
TEST(ClearColour, Formulas) {
    struct Case {
        const char* name;
        AmdGpu::ColorBuffer buffer;
        // Holds the decoded red, green, blue and alpha before any reordering; the loop below
        // applies the swizzle to it. An entry that no selector picks is not compared, such as the
        // alpha of 5_6_5.
        std::array<float, 4> want;
    };
    // Components are read from the low bits upwards: 0x80FF3300 splits into 0x00, 0x33, 0xFF and
    // 0x80. In 5_6_5, 0xF81F gives 31, 0 and 31, so 1, 0 and 1. The small floats have five
    // exponent bits with a bias of 15, so 1.0 is 15 << 6 = 0x3C0 in 11 bits and 15 << 5 = 0x1E0 in
    // 10 bits. For 32_32_32_32, word 0 fills the first three components and word 1 the last.
    const Case cases[] = {
        {"8_8_8_8 unorm", ClearBuffer(10, 0, 0x80FF3300), {0, 0x33 / 255.0f, 1, 0x80 / 255.0f}},
        {"8_8_8_8 sRGB as unorm", ClearBuffer(10, 6, 0xFF000000), {0, 0, 0, 1}},
        {"8_8_8_8 snorm, -128 unclamped", ClearBuffer(10, 1, 0x0000807F), {1, -128 / 127.0f, 0, 0}},
        {"5_6_5", ClearBuffer(16, 0, 0xF81F), {1, 0, 1, 0}},
        {"4_4_4_4", ClearBuffer(19, 0, 0xF0A5), {5 / 15.0f, 10 / 15.0f, 0, 1}},
        {"1_5_5_5 with alpha", ClearBuffer(17, 0, 0x801F), {1, 0, 0, 1}},
        {"16_16 float halves", ClearBuffer(5, 7, 0xC0003C00), {1, -2, 0, 1}},
        {"16_16_16_16 unorm", ClearBuffer(12, 0, 0x0000FFFF, 0xFFFF0000), {1, 0, 0, 1}},
        {"32 float raw", ClearBuffer(4, 7, std::bit_cast<uint32_t>(0.25f)), {0.25f, 0, 0, 1}},
        {"32_32_32_32 float", ClearBuffer(14, 7, std::bit_cast<uint32_t>(2.0f), std::bit_cast<uint32_t>(0.5f)),
         {2, 2, 2, 0.5f}},
        {"11_11_10 float", ClearBuffer(7, 7, 0x1E0u | 0x3C0u << 10 | 0x3C0u << 21), {1, 1, 1, 1}},
        {"10_11_11 float", ClearBuffer(6, 0, 0x3C0u | 0x3C0u << 11 | 0x1E0u << 22), {1, 1, 1, 1}},
        {"refused: 32 unorm", ClearBuffer(4, 0, 0x12345678), {0, 0, 0, 1}},
        {"refused: 16 sRGB", ClearBuffer(2, 6, 0xFFFF), {0, 0, 0, 1}},
        {"refused: 8_8_8_8 float", ClearBuffer(10, 7, 0xFFFFFFFF), {0, 0, 0, 1}},
        {"refused: uscaled", ClearBuffer(10, 2, 0xFFFFFFFF), {0, 0, 0, 1}},
        {"refused: 32_32_32 format", ClearBuffer(13, 7, 0xFFFFFFFF), {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        // The returned components are already in output order, so the expected values have to go
        // through the same swizzle. The union is read as raw words, and each is turned back into a
        // float for the comparison.
        const std::array<uint32_t, 4> swizzle_free = ColorBufferClearValue(c.buffer).color.uint32;
        const std::array<uint8_t, 4> swizzle = c.buffer.Swizzle();
        for (uint32_t i = 0; i < 4; ++i) {
            // Components the format lacks read as 0 (or 1 for the constant selector).
            const float want = swizzle[i] >= 4 ? c.want[swizzle[i] - 4] : swizzle[i] == 1 ? 1.0f : 0.0f;
            EXPECT_FLOAT_EQ(std::bit_cast<float>(swizzle_free[i]), want) << c.name << " component " << i;
        }
    }
    // Integers are carried through as integers, with an integer 1 for the default alpha.
    const auto uint_value = ColorBufferClearValue(ClearBuffer(3, 4, 0xBEEF)).color.uint32;
    // Format 3 holds two 8-bit components, so 0xBEEF splits into 0xEF from the low byte and 0xBE
    // from the next, with no scaling.
    EXPECT_EQ(uint_value[0], 0xEFu);
    EXPECT_EQ(uint_value[1], 0xBEu);
    const auto uint8 = ColorBufferClearValue(ClearBuffer(1, 4, 0x12345678)).color.uint32;
    EXPECT_EQ(uint8[0], 0x12345678u) << "8-bit integers take all of word 0";
    // A component swap moves the decoded components.
    const auto swapped = ColorBufferClearValue(ClearBuffer(10, 0, 0x000000FF, 0, 1)).color.float32;
    // Swap 1 has the selectors {6, 5, 4, 7}, so output 2 takes the decoded red, 0xFF / 255 = 1.
    EXPECT_FLOAT_EQ(swapped[2], 1.0f) << "BGRA order: red lands in blue";
}

}  // namespace
