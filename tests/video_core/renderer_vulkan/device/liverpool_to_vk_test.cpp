/*
 * Checks how guest formats, sample counts and component selectors are turned into their Vulkan
 * counterparts, using plain calls and no device. The table tests walk the rows of SurfaceFormats
 * and hold them against the format traits of the Vulkan headers, with NumericMatches as the bridge
 * between the two ways of naming a number kind. The remaining tests run small case lists through
 * the lookup functions. An unknown surface pair yields eUndefined and a message, while a bad depth
 * format, sample count or selector ends the process, so those cases run in death tests.
 */
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <vulkan/vulkan_format_traits.hpp>

#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"

namespace {

using namespace Vulkan::LiverpoolToVK;
using AmdGpu::DataFormat;
using AmdGpu::NumberFormat;
using Z = AmdGpu::DepthBuffer::ZFormat;
using S = AmdGpu::DepthBuffer::StencilFormat;
using F = vk::FormatFeatureFlagBits2;

// A number format without a case here gives false, so a table row that uses one fails until a case
// is added.
bool NumericMatches(NumberFormat number, DataFormat data, const std::string& vk_numeric) {
    switch (number) {
    case NumberFormat::Unorm:
        // The unsigned BC6 variant is the console's unorm code.
        return vk_numeric == (data == DataFormat::FormatBc6 ? "UFLOAT" : "UNORM");
    case NumberFormat::Snorm:
    // Vulkan has a single signed normalised kind, so both guest codes are met by SNORM.
    case NumberFormat::SnormNz:
        return vk_numeric == (data == DataFormat::FormatBc6 ? "SFLOAT" : "SNORM");
    case NumberFormat::Uint:
        return vk_numeric == "UINT";
    case NumberFormat::Sint:
        return vk_numeric == "SINT";
    case NumberFormat::Float:
        // Packed formats such as B10G11R11 and E5B9G9R9 hold unsigned floats, which the traits
        // call UFLOAT.
        return vk_numeric == "SFLOAT" || vk_numeric == "UFLOAT";
    case NumberFormat::Srgb:
        return vk_numeric == "SRGB";
    default:
        return false;
    }
}

// Each row's Vulkan format must have the guest format's element size, channel count and number kind, as the
// Vulkan headers' own format traits describe it.
TEST(SurfaceFormatTable, RowsAgreeWithTheVulkanFormatTraits) {
    const auto rows = SurfaceFormats();
    // Pins the row count, because the loop below would pass on an empty table.
    ASSERT_EQ(rows.size(), 80u);
    for (const SurfaceFormatEntry& row : rows) {
        const auto data = static_cast<DataFormat>(row.data_format);
        const auto number = static_cast<NumberFormat>(row.number_format);
        const auto format = static_cast<vk::Format>(row.vk_format);
        SCOPED_TRACE(testing::Message() << AmdGpu::NameOf(data) << " " << AmdGpu::NameOf(number) << " "
                                        << vk::to_string(format));
        if (data == DataFormat::FormatInvalid) {
            EXPECT_EQ(format, vk::Format::eUndefined);
            continue;
        }
        // blockSize counts bytes per texel block: 4 for R8G8B8A8 gives 32 bits, and 8 for a 4x4
        // BC1 block gives 64.
        EXPECT_EQ(vk::blockSize(format) * 8u, AmdGpu::NumBitsPerBlock(data));
        EXPECT_EQ(vk::isCompressed(format), AmdGpu::IsBlockCompressed(data));
        // The shared exponent counts as a channel on the console only.
        if (data != DataFormat::Format5_9_9_9) {
            EXPECT_EQ(vk::componentCount(format), AmdGpu::NumComponents(data));
        }
        // Only component 0 is looked at; it stands for the number kind of the whole format.
        EXPECT_TRUE(NumericMatches(number, data, vk::componentNumericFormat(format, 0)));
        // The table's own lookup gives the row back.
        EXPECT_EQ(TrySurfaceFormat(data, number), format);
    }
}

TEST(SurfaceFormatTable, FeaturesAskOnlyWhatTheFormatKindCanOffer) {
    // The row keeps its flags as a plain integer, so the typed Vulkan flag is unwrapped to one
    // that can be masked with it.
    const uint64_t storage = static_cast<uint64_t>(static_cast<VkFlags64>(vk::FormatFeatureFlags2(F::eStorageImage)));
    const uint64_t attachment =
        static_cast<uint64_t>(static_cast<VkFlags64>(vk::FormatFeatureFlags2(F::eColorAttachment)));
    for (const SurfaceFormatEntry& row : SurfaceFormats()) {
        const auto format = static_cast<vk::Format>(row.vk_format);
        SCOPED_TRACE(vk::to_string(format));
        // The trait returns a C string, so == would compare pointers and not the text.
        const bool srgb = std::strcmp(vk::componentNumericFormat(format, 0), "SRGB") == 0;
        if (vk::isCompressed(format) || format == vk::Format::eE5B9G9R9UfloatPack32) {
            EXPECT_EQ(row.flags & (storage | attachment), 0u);
        } else if (srgb) {
            // Only storage is ruled out for sRGB; the attachment bit is not checked here.
            EXPECT_EQ(row.flags & storage, 0u);
        } else if (format != vk::Format::eUndefined && vk::blockSize(format) != 12 &&
                   row.number_format != static_cast<uint32_t>(NumberFormat::SnormNz)) {
            // Storage is required of what remains. The condition leaves out undefined rows,
            // 12-byte texels (three 32-bit channels) and SnormNz rows.
            EXPECT_NE(row.flags & storage, 0u);
        }
    }
}

TEST(SurfaceFormatTable, PairsWithoutARowGiveUndefined) {
    // Raw numbers are cast to the enums so that codes without an enumerator can be tried. The last
    // two rows sit just past the 6-bit and 4-bit ranges: packed without a range check, 10/16 would
    // read as 11/0.
    const struct {
        uint32_t data, number;
    } cases[] = {
        {1, 2},    // 8-bit scaled
        {8, 0},    // the reversed 10_10_10_2 order, read as 2_10_10_10 before translation
        {21, 0},   // 24_8
        {16, 4},   // 5_6_5 as integers
        {15, 0},   // a code that names no format
        {63, 15},  // the largest field values
        {64, 0},   // past the fields
        {10, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.data << "/" << c.number);
        EXPECT_EQ(TrySurfaceFormat(static_cast<DataFormat>(c.data), static_cast<NumberFormat>(c.number)),
                  vk::Format::eUndefined);
    }
    // A pair that has a row closes the test, since a lookup that failed for everything would pass
    // the loop above.
    EXPECT_EQ(TrySurfaceFormat(DataFormat::Format16_16_16_16, NumberFormat::SnormNz),
              vk::Format::eR16G16B16A16Snorm);
}

TEST(SurfaceFormatTable, AnUnknownPairIsReportedNotFatal) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(SurfaceFormat(DataFormat::Format8, NumberFormat::Uscaled), vk::Format::eUndefined);
    // Reading the capture also ends it, so the second half below starts with an empty one.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Unknown data_format=1 and num_format=2"),
              std::string::npos);

    testing::internal::CaptureStderr();
    // FormatInvalid gives eUndefined too, but as a known row, so it must stay silent.
    EXPECT_EQ(SurfaceFormat(DataFormat::FormatInvalid, NumberFormat::Float), vk::Format::eUndefined);
    EXPECT_EQ(SurfaceFormat(DataFormat::Format8_8_8_8, NumberFormat::Srgb), vk::Format::eR8G8B8A8Srgb);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(DepthFormats, EveryPair) {
    const struct {
        Z z;
        S stencil;
        vk::Format format;
    } cases[] = {
        {Z::Invalid, S::Invalid, vk::Format::eUndefined},
        {Z::Invalid, S::Stencil8, vk::Format::eD32SfloatS8Uint},
        {Z::Z16, S::Invalid, vk::Format::eD16Unorm},
        {Z::Z16, S::Stencil8, vk::Format::eD16UnormS8Uint},
        {Z::Z32Float, S::Invalid, vk::Format::eD32Sfloat},
        {Z::Z32Float, S::Stencil8, vk::Format::eD32SfloatS8Uint},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DepthFormat(c.z, c.stencil), c.format) << vk::to_string(c.format);
    // Ties the table's size to the list above: a pair added to the table fails here until it gets
    // a case.
    ASSERT_EQ(DepthFormats().size(), std::size(cases));
}

// Both 32-bit colour formats lead to the same depth format, so the mapping cannot be reversed.
// Other formats stop the process, as the death test below shows.
TEST(DepthFormats, PromotionOfSampledDepth) {
    EXPECT_EQ(PromoteFormatToDepth(vk::Format::eR16Unorm), vk::Format::eD16Unorm);
    EXPECT_EQ(PromoteFormatToDepth(vk::Format::eR32Uint), vk::Format::eD32Sfloat);
    EXPECT_EQ(PromoteFormatToDepth(vk::Format::eR32Sfloat), vk::Format::eD32Sfloat);
}

TEST(SampleCounts, LargestSupportedNotAboveTheRequest) {
    using B = vk::SampleCountFlagBits;
    const vk::SampleCountFlags lavapipe = B::e1 | B::e4;
    // With 1 and 4 supported, a request for 2 falls to 1 and one for 8 falls to 4. When nothing at
    // or below the request is supported, as with 4 against only 8 or with an empty mask, the
    // result is still e1.
    const struct {
        uint32_t request;
        vk::SampleCountFlags supported;
        B granted;
    } cases[] = {
        {1, lavapipe, B::e1}, {2, lavapipe, B::e1},  {4, lavapipe, B::e4},   {8, lavapipe, B::e4},
        {16, lavapipe, B::e4}, {8, B::e2, B::e2},    {4, B::e8, B::e1},      {1, {}, B::e1},
        {3, B::e1 | B::e2 | B::e4, B::e2},  // not a count: the power of two below it
        {0, lavapipe, B::e1},               {32, B::e16 | B::e1, B::e16},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumSamples(c.request, c.supported), c.granted) << c.request;
}

TEST(ComponentMappings, SelectorsMapComponentwise) {
    using C = AmdGpu::CompSwizzle;
    using V = vk::ComponentSwizzle;
    // The default is spelled out as eR to eA. The comparison goes member by member, so a mapping
    // made of eIdentity would not be equal.
    EXPECT_EQ(ComponentMapping({}), vk::ComponentMapping(V::eR, V::eG, V::eB, V::eA));
    EXPECT_EQ(ComponentMapping({C::Blue, C::Zero, C::One, C::Red}), vk::ComponentMapping(V::eB, V::eZero, V::eOne, V::eR));
    EXPECT_EQ(ComponentMapping({C::Alpha, C::Alpha, C::Green, C::Alpha}),
              vk::ComponentMapping(V::eA, V::eA, V::eG, V::eA));
}

TEST(TranslationDeathTest, BrokenInvariantsStopWithTheirMessage) {
    // This style runs the test binary again for the child instead of only forking, so the lines
    // before EXPECT_EXIT are executed there as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        // Wrapped in a function so that the call is made inside the child process and not while
        // the list is built.
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {[] { DepthFormat(static_cast<Z>(2), S::Invalid); }, "Unknown z_format=2 and stencil_format=0"},
        {[] { DepthFormat(Z::Z16, static_cast<S>(2)); }, "Unknown z_format=1 and stencil_format=2"},
        {[] { PromoteFormatToDepth(vk::Format::eR8Unorm); }, "Unexpected depth format R8Unorm"},
        {[] { PromoteFormatToDepth(static_cast<vk::Format>(0x7FFF)); }, "Unexpected depth format invalid"},
        {[] { RawNumSamples(3); }, "Unreachable code!"},
        {[] { RawNumSamples(0); }, "Unreachable code!"},
        {[] { RawNumSamples(32); }, "Unreachable code!"},
        {[] { ComponentSwizzle(static_cast<AmdGpu::CompSwizzle>(2)); }, "Unreachable code!"},
    };
    // The message is a regular expression searched for in the child's stderr, so text before or
    // after it does not matter.
    for (const auto& c : cases)
        EXPECT_EXIT(c.call(), testing::ExitedWithCode(23), c.message) << c.message;
}

TEST(TranslationDeathTest, UnknownSampleCountsStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The same counts as in the list above, this time for the line that names the rejected value.
    for (const uint32_t count : {0u, 3u, 32u})
        EXPECT_EXIT(RawNumSamples(count), testing::ExitedWithCode(23),
                    "Unknown samples count = " + std::to_string(count));
}

}  // namespace
