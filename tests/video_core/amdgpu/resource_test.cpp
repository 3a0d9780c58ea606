/*
 * Decodes image, sampler and border colour descriptors from hand-made bit patterns and checks what
 * the accessors return. Tables of FieldCase rows, run through CheckField, cover the plain bit
 * fields. The remaining tests cover values that are derived: component selectors, sample counts,
 * remapped formats, the signed LOD bias and table addresses.
 */
#include <array>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tests/video_core/amdgpu/field_check.h"
#include "video_core/amdgpu/resource.h"

namespace {

using AmdGpu::DataFormat;
using AmdGpu::Image;
using AmdGpu::NumberFormat;
using AmdGpu::Sampler;

// Turns a selector back into its number, so it can be compared with the raw codes written into the
// descriptor.
std::uint8_t U8(AmdGpu::CompSwizzle s) {
    return static_cast<std::uint8_t>(s);
}

TEST(ImageDescriptor, FieldsReadTheirBits) {
    // A row gives the index of the 64-bit word, the lowest bit, the width in bits and the getter.
    // A trailing 1 marks a size that is stored as one less than its value, so zero bits mean a
    // width of 1. The base getter shifts right by 8 because the field counts units of 256 bytes.
    const std::vector<FieldCase<Image>> cases{
        {"base", 0, 0, 38, [](const Image& i) { return i.Address() >> 8; }},
        {"min lod", 0, 40, 12, [](const Image& i) { return U(i.MinLod()); }},
        {"data format", 0, 52, 6, [](const Image& i) { return U(i.RawDataFormat()); }},
        {"number format", 0, 58, 4, [](const Image& i) { return U(i.RawNumberFormat()); }},
        {"width", 1, 0, 14, [](const Image& i) { return U(i.Width()); }, 1},
        {"height", 1, 14, 14, [](const Image& i) { return U(i.Height()); }, 1},
        {"select x", 1, 32, 3, [](const Image& i) { return U(i.DstSelect().r); }},
        {"select y", 1, 35, 3, [](const Image& i) { return U(i.DstSelect().g); }},
        {"select z", 1, 38, 3, [](const Image& i) { return U(i.DstSelect().b); }},
        {"select w", 1, 41, 3, [](const Image& i) { return U(i.DstSelect().a); }},
        {"base level", 1, 44, 4, [](const Image& i) { return U(i.BaseLevel()); }},
        {"last level", 1, 48, 4, [](const Image& i) { return U(i.LastLevel()); }},
        {"tile mode", 1, 52, 5, [](const Image& i) { return U(i.TileModeIndex()); }},
        {"pow2 pad", 1, 57, 1, [](const Image& i) { return U(i.Pow2Pad()); }},
        {"type", 1, 60, 4, [](const Image& i) { return U(i.GetType()); }},
        {"depth", 2, 0, 13, [](const Image& i) { return U(i.Depth()); }, 1},
        {"pitch", 2, 13, 14, [](const Image& i) { return U(i.Pitch()); }, 1},
        {"base array", 2, 32, 13, [](const Image& i) { return U(i.BaseArray()); }},
        {"last array", 2, 45, 13, [](const Image& i) { return U(i.LastArray()); }},
        {"alt tile", 3, 24, 1, [](const Image& i) { return U(i.AltTileMode()); }},
    };
    for (const auto& c : cases)
        CheckField(c, &Image::q);
}

TEST(ImageDescriptor, DwordsAreLittleEndianHalvesOfTheWords) {
    std::array<std::uint32_t, 8> dwords{};
    // Dword 1 is the upper half of the first word, so its bit 20 becomes bit 52. In the same way
    // bits 28 and 16 of dword 3 become bits 60 and 48 of the second word, and the 2 stored there
    // means 2^2 = 4 samples.
    dwords[1] = 10u << 20;         // data format, q0 bits 52-57
    dwords[3] = 0xEu << 28 | 2u << 16;  // a multisampled type with four samples
    const Image image = Image::FromDwords(dwords);
    EXPECT_EQ(image.RawDataFormat(), DataFormat::Format8_8_8_8);
    EXPECT_EQ(image.GetType(), AmdGpu::Color2DMsaa);
    EXPECT_EQ(image.NumSamples(), 4u);
}

// The selectors name the components as the host format of each data format holds them.
TEST(ImageDescriptor, SelectorsFollowTheHostComponentOrder) {
    struct Case {
        std::uint32_t data_format;
        std::array<std::uint8_t, 4> selectors;  // red, green, blue, alpha outputs as written
        std::array<std::uint8_t, 4> expected;
    };
    // Codes 4 to 7 name red, green, blue and alpha, while 0 and 1 are constants that pass through
    // unchanged. The mapping replaces the code and does not move the output: in the last row,
    // format 19 turns 4 into 7 and 7 into 6, and each stays where it was written. With a single
    // channel, code 7 becomes 4 wherever it appears.
    const Case cases[] = {
        {10, {4, 5, 6, 7}, {4, 5, 6, 7}},  // 8_8_8_8: as written
        {1, {4, 5, 6, 7}, {4, 5, 6, 4}},   // one channel: alpha reads red
        {2, {7, 7, 0, 1}, {4, 4, 0, 1}},
        {4, {4, 0, 0, 7}, {4, 0, 0, 4}},
        {7, {4, 5, 6, 7}, {6, 5, 4, 7}},   // 11_11_10: red and blue outputs exchanged
        {16, {4, 5, 6, 1}, {6, 5, 4, 1}},  // 5_6_5
        {17, {4, 5, 6, 7}, {6, 5, 4, 7}},  // 1_5_5_5
        {8, {4, 5, 6, 7}, {7, 6, 5, 4}},   // 10_10_10_2: all four reversed
        {19, {4, 5, 6, 7}, {7, 4, 5, 6}},  // 4_4_4_4: each component named by the next
        {19, {0, 1, 4, 7}, {0, 1, 7, 6}},
    };
    for (const Case& c : cases) {
        Image image{};
        image.q[0] = std::uint64_t{c.data_format} << 52;
        // The selectors are packed three bits each from bit 32, so alpha, with i = 3, starts at
        // bit 41.
        for (unsigned i = 0; i < 4; ++i)
            image.q[1] |= std::uint64_t{c.selectors[i]} << (32 + 3 * i);
        const AmdGpu::CompMapping m = image.DstSelect();
        const std::array<std::uint8_t, 4> got{U8(m.r), U8(m.g), U8(m.b), U8(m.a)};
        EXPECT_EQ(got, c.expected) << "data format " << c.data_format;
    }
}

TEST(ImageDescriptor, SamplesCountOnlyForMultisampledTypes) {
    Image image{};
    // Both halves of the test store 3 in the same field and change only the type. The plain type
    // ignores it and reports one sample; the multisampled one reads it as a power of two, 2^3 = 8.
    image.q[1] = std::uint64_t{3} << 48 | std::uint64_t{AmdGpu::Color2D} << 60;
    EXPECT_EQ(image.NumSamples(), 1u);  // there the field is the last mip level
    image.q[1] = std::uint64_t{3} << 48 | std::uint64_t{AmdGpu::Color2DMsaaArray} << 60;
    EXPECT_EQ(image.NumSamples(), 8u);
}

TEST(ImageDescriptor, FormatsAreRemappedForReading) {
    struct Case {
        std::uint32_t data, number;
        DataFormat data_read;
        NumberFormat number_read;
    };
    // The number remap depends on the data format: number 7 becomes Uint with data format 1 but
    // stays Float with 2 and 7. Likewise 9 stays Srgb for 41 and falls back to Unorm for 38 and
    // 40. The expected values are those of GetDataFmt and GetNumberFmt, not of the raw getters.
    const Case cases[] = {
        {4, 0, DataFormat::Format32, NumberFormat::Uint},            // 32-bit unorm reads as integers
        {11, 0, DataFormat::Format32_32, NumberFormat::Uint},
        {14, 0, DataFormat::Format32_32_32_32, NumberFormat::Uint},
        {10, 0, DataFormat::Format8_8_8_8, NumberFormat::Unorm},
        {10, 2, DataFormat::Format8_8_8_8, NumberFormat::Uint},      // scaled
        {10, 3, DataFormat::Format8_8_8_8, NumberFormat::Sint},
        {10, 6, DataFormat::Format8_8_8_8, NumberFormat::Sint},      // SnormNz
        {1, 7, DataFormat::Format8, NumberFormat::Uint},             // 8-bit float
        {2, 7, DataFormat::Format16, NumberFormat::Float},
        {38, 9, DataFormat::FormatBc4, NumberFormat::Unorm},         // sRGB without colour channels
        {40, 9, DataFormat::FormatBc6, NumberFormat::Unorm},
        {41, 9, DataFormat::FormatBc7, NumberFormat::Srgb},
        {10, 10, DataFormat::Format8_8_8_8, NumberFormat::Unorm},    // Ubnorm
        {10, 12, DataFormat::Format8_8_8_8, NumberFormat::Ubint},
        {7, 7, DataFormat::Format10_11_11, NumberFormat::Float},     // reversed orders read as their counterpart
        {18, 0, DataFormat::Format1_5_5_5, NumberFormat::Unorm},
        {8, 1, DataFormat::Format2_10_10_10, NumberFormat::Snorm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.data << "/" << c.number);
        Image image{};
        image.q[0] = std::uint64_t{c.data} << 52 | std::uint64_t{c.number} << 58;
        EXPECT_EQ(image.GetDataFmt(), c.data_read);
        EXPECT_EQ(image.GetNumberFmt(), c.number_read);
    }
}

TEST(SamplerDescriptor, FieldsReadTheirBits) {
    // Sampler words are 32 bits wide, unlike the 64-bit image words, so the word index runs from 0
    // to 3.
    const std::vector<FieldCase<Sampler>> cases{
        {"clamp x", 0, 0, 3, [](const Sampler& s) { return U(s.ClampX()); }},
        {"clamp y", 0, 3, 3, [](const Sampler& s) { return U(s.ClampY()); }},
        {"clamp z", 0, 6, 3, [](const Sampler& s) { return U(s.ClampZ()); }},
        {"aniso", 0, 9, 3, [](const Sampler& s) { return U(s.MaxAnisoRatio()); }},
        {"compare", 0, 12, 3, [](const Sampler& s) { return U(s.DepthCompareFunc()); }},
        {"min lod", 1, 0, 12, [](const Sampler& s) { return U(s.MinLod()); }},
        {"max lod", 1, 12, 12, [](const Sampler& s) { return U(s.MaxLod()); }},
        {"mag filter", 2, 20, 2, [](const Sampler& s) { return U(s.MagFilter()); }},
        {"min filter", 2, 22, 2, [](const Sampler& s) { return U(s.MinFilter()); }},
        {"mip filter", 2, 26, 2, [](const Sampler& s) { return U(s.MipFilter()); }},
        {"border index", 3, 0, 12, [](const Sampler& s) { return U(s.BorderColorIndex()); }},
        {"border type", 3, 30, 2, [](const Sampler& s) { return U(s.BorderColorType()); }},
    };
    for (const auto& c : cases)
        CheckField(c, &Sampler::words);
}

TEST(SamplerDescriptor, LodBiasIsSignedWithItsOwnBitsOnly) {
    // The bias is a 14-bit two's complement number: 0x1FFF is the largest value, 0x2000 the
    // smallest, and 0x3FFF is -1. Masking 0xFFFFC100 with 0x3FFF leaves 0x100, which is 256. The
    // filter fields share this word from bit 20 up, so they must not leak into the sign.
    const struct {
        std::uint32_t word2;
        std::int32_t bias;
    } cases[] = {
        {0x0000, 0}, {0x1FFF, 8191}, {0x2000, -8192}, {0x3FFF, -1}, {0xFFFFC100, 256},  // high bits ignored
    };
    for (const auto& c : cases) {
        Sampler sampler{};
        sampler.words[2] = c.word2;
        EXPECT_EQ(sampler.LodBias(), c.bias) << std::hex << c.word2;
    }
}

TEST(BorderColorTable, AddressKeepsBits8To47) {
    // The low 40 bits hold the address divided by 256. Here they are 0x123456789A, which shifted
    // left by 8 gives the expected address; the set bits above them have to be dropped.
    const AmdGpu::BorderColorBuffer table{0xFFFF'FF12'3456'789Aull};
    EXPECT_EQ(table.Address(), 0x1234'5678'9A00ull);
    // Entries are 16 bytes apart, so entry 3 starts 48 bytes in.
    EXPECT_EQ(table.EntryAddress(3), table.Address() + 48);
}

}  // namespace
