/*
 * Checks the format compatibility table against the traits in the Vulkan headers, then the two
 * decisions about aliased images: whether one format may stand in for another, and what extent can
 * be copied between two surfaces at the same guest address. The table test walks every format
 * value the headers can name and derives the expected class independently. The other tests use
 * fixed cases, with the surface cases starting from one common description, so that a refusal can
 * be traced to the field that was changed.
 */
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vulkan/vulkan_format_traits.hpp>

#include "video_core/texture_cache/host_compatibility.h"
#include "video_core/texture_cache/image_info.h"

namespace {

using VideoCore::CompatibilityClass;
using VideoCore::FormatClass;
using VideoCore::ImageInfo;
using VideoCore::IsVulkanFormatCompatible;
using Vf = vk::Format;

// Every value the headers name as a format: the core range and the extension blocks.
std::vector<vk::Format> NamedFormats() {
    std::vector<vk::Format> formats;
    const auto add = [&](int64_t value) {
        const auto format = static_cast<vk::Format>(value);
        // The headers' to_string gives text starting with "invalid" for a value without a name;
        // rfind with position 0 tests just that prefix.
        if (vk::to_string(format).rfind("invalid", 0) != 0)
            formats.push_back(format);
    };
    for (int64_t value = 0; value < 1000; ++value)
        add(value);
    // Extension formats are numbered in blocks of 1000: extension 66, value 0 gives 1000066000.
    // Probing the first 100 values of a block keeps the search short.
    for (int64_t extension = 0; extension < 1000; ++extension)
        for (int64_t value = 0; value < 100; ++value)
            add(1000000000 + extension * 1000 + value);
    return formats;
}

// The class the Vulkan headers give a format, in our bits: a block family's bit joined by its block's size bit.
CompatibilityClass ClassFromTraits(vk::Format format) {
    using C = CompatibilityClass;
    static const std::map<std::string, C> by_name{
        {"8-bit", C::Bit8},     {"16-bit", C::Bit16},   {"24-bit", C::Bit24},   {"32-bit", C::Bit32},
        {"48-bit", C::Bit48},   {"64-bit", C::Bit64},   {"96-bit", C::Bit96},   {"128-bit", C::Bit128},
        {"192-bit", C::Bit192}, {"256-bit", C::Bit256}, {"BC1_RGB", C::Bc1Rgb}, {"BC1_RGBA", C::Bc1Rgba},
        {"BC2", C::Bc2},        {"BC3", C::Bc3},        {"BC4", C::Bc4},        {"BC5", C::Bc5},
        {"BC6H", C::Bc6h},      {"BC7", C::Bc7},        {"D16", C::D16},        {"D16S8", C::D16S8},
        {"D24", C::X8D24},      {"D24S8", C::D24S8},    {"D32", C::D32},        {"D32S8", C::D32S8},
        {"S8", C::S8},
    };
    // Families missing from the map, such as ASTC and ETC2, come out as None. That would show as a
    // mismatch if the table under test ever listed one of them.
    const auto it = by_name.find(vk::compatibilityClass(format));
    if (it == by_name.end())
        return C::None;
    if (!vk::isCompressed(format))
        return it->second;
    // BC1 has blocks of 8 bytes and gets Bc1Rgb or Bc1Rgba with Bit64; BC3 has 16 and gets Bc3
    // with Bit128. The added size bit is what lets a block format accept plain texels of its block
    // size.
    return it->second | (vk::blockSize(format) == 8 ? C::Bit64 : C::Bit128);
}

TEST(FormatClasses, AgreeWithTheVulkanFormatTraits) {
    size_t in_table = 0;
    for (const vk::Format format : NamedFormats()) {
        const auto cls = FormatClass(format);
        // A format without a row is skipped here, so this loop alone can't notice a lost row; the
        // count after it does.
        if (!cls)
            continue;
        ++in_table;
        SCOPED_TRACE(vk::to_string(format));
        // The undefined format has a row of its own and is part of the total, although its class
        // has no bits.
        if (format == Vf::eUndefined) {
            EXPECT_EQ(*cls, CompatibilityClass::None);
            continue;
        }
        // Compared as integers, so that a failure prints the bits of both classes.
        EXPECT_EQ(static_cast<uint32_t>(*cls), static_cast<uint32_t>(ClassFromTraits(format)));
    }
    // Every format of the table once: a repeated or misspelt row leaves one missing.
    EXPECT_EQ(in_table, 153u);
    // Formats the table leaves out on purpose.
    for (const vk::Format format : {Vf::eA8UnormKHR, Vf::eA1B5G5R5UnormPack16KHR, Vf::eAstc4x4UnormBlock,
                                    Vf::eEtc2R8G8B8UnormBlock, Vf::eG8B8G8R8422Unorm})
        EXPECT_FALSE(FormatClass(format)) << vk::to_string(format);
}

// For formats in the table the expected results follow one rule: the first format's class must
// contain every bit of the second's. BC3 holds Bc3 and Bit128, so it accepts a Bit128 format,
// while the reverse lacks the Bc3 bit. An undefined second format has no bits and is accepted by
// any first format in the table.
TEST(FormatCompatibility, DirectionalClassTest) {
    const struct {
        Vf a, b;
        bool compatible;
    } cases[] = {
        {Vf::eR8G8B8A8Unorm, Vf::eB8G8R8A8Srgb, true},
        {Vf::eB8G8R8A8Srgb, Vf::eR8G8B8A8Unorm, true},
        {Vf::eR32Sfloat, Vf::eD32Sfloat, false},
        {Vf::eD32Sfloat, Vf::eR32Sfloat, false},
        {Vf::eBc3UnormBlock, Vf::eR32G32B32A32Uint, true},   // a block format takes the texels of its block size
        {Vf::eR32G32B32A32Uint, Vf::eBc3UnormBlock, false},  // but not the reverse
        {Vf::eBc3UnormBlock, Vf::eBc5UnormBlock, false},
        {Vf::eBc1RgbUnormBlock, Vf::eR16G16B16A16Unorm, true},
        {Vf::eBc1RgbUnormBlock, Vf::eBc1RgbaUnormBlock, false},
        {Vf::eUndefined, Vf::eUndefined, true},
        {Vf::eR8Unorm, Vf::eUndefined, true},
        {Vf::eUndefined, Vf::eR8Unorm, false},
        {Vf::eD24UnormS8Uint, Vf::eD32SfloatS8Uint, false},
        {Vf::eR16Sfloat, Vf::eR8G8Uint, true},
        {Vf::eR8Unorm, Vf::eR16Unorm, false},
        // Outside the table: only equal formats.
        {Vf::eAstc4x4UnormBlock, Vf::eAstc4x4UnormBlock, true},
        {Vf::eAstc4x4UnormBlock, Vf::eUndefined, false},
        {Vf::eR8Unorm, Vf::eA8UnormKHR, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsVulkanFormatCompatible(c.a, c.b), c.compatible) << vk::to_string(c.a) << " " << vk::to_string(c.b);
}

ImageInfo Surface(vk::Format format, uint32_t width, uint32_t height) {
    ImageInfo info;
    info.format = format;
    info.type = AmdGpu::ImageType::Color2D;
    info.width = width;
    info.height = height;
    // The pitch stays 1920 whatever the width, so a 1280 wide surface still has the same memory
    // layout as a 1920 wide one.
    info.pitch = 1920;
    info.bits_per_block = 32;
    info.guest_address = 0x1000000;
    info.tile_mode = AmdGpu::TileMode::Display2DThin;
    // Derived once from the tile mode; a test that later changes tile_mode alone leaves this value
    // as it was.
    info.array_mode = AmdGpu::GetArrayMode(info.tile_mode);
    return info;
}

// Each side of the result is the smaller of the two. With equal formats both sides may shrink,
// here to 1280 x 720; with different but compatible formats the widths are equal and only the
// height is cut, from 1088 to 1080.
TEST(AliasCopyExtent, SameLayoutGivesTheCommonExtent) {
    const auto same_format = VideoCore::GetAliasCopyExtent(Surface(Vf::eR8G8B8A8Unorm, 1920, 1080),
                                                           Surface(Vf::eR8G8B8A8Unorm, 1280, 720));
    ASSERT_TRUE(same_format);
    EXPECT_EQ(*same_format, vk::Extent3D(1280, 720, 1));

    const auto reinterpreted = VideoCore::GetAliasCopyExtent(Surface(Vf::eR32Uint, 1920, 1080),
                                                             Surface(Vf::eR8G8B8A8Unorm, 1920, 1088));
    ASSERT_TRUE(reinterpreted);
    EXPECT_EQ(*reinterpreted, vk::Extent3D(1920, 1080, 1));
}

TEST(AliasCopyExtent, DifferentLayoutOrDepthGivesNone) {
    const ImageInfo base = Surface(Vf::eR8G8B8A8Unorm, 1920, 1080);
    const std::vector<std::pair<const char*, void (*)(ImageInfo&)>> changes{
        {"pitch", [](ImageInfo& i) { i.pitch = 2048; }},
        {"tile mode", [](ImageInfo& i) { i.tile_mode = AmdGpu::TileMode::Thin1DThin; }},
        {"address", [](ImageInfo& i) { i.guest_address += 0x100; }},
        {"samples", [](ImageInfo& i) { i.samples = 4; }},
        {"bank swizzle", [](ImageInfo& i) { i.bank_swizzle = 1; }},
        {"pow2", [](ImageInfo& i) { i.props |= VideoCore::Pow2; }},
        {"depth", [](ImageInfo& i) { i.props |= VideoCore::Depth; }},
        {"larger", [](ImageInfo& i) { i.width = 2048; }},  // same format, src smaller than dst
        {"levels", [](ImageInfo& i) { i.levels = 2; }},
        {"incompatible", [](ImageInfo& i) { i.format = Vf::eR16G16B16A16Sfloat; }},
    };
    for (const auto& [name, change] : changes) {
        // A fresh copy for each case, so that changes don't add up and each refusal has one cause.
        ImageInfo dst = base;
        change(dst);
        // The argument order matters for "larger": the 1920 wide source can't fill a destination
        // of 2048, while the opposite direction would be a shrinking copy like the one accepted
        // above.
        EXPECT_FALSE(VideoCore::GetAliasCopyExtent(base, dst)) << name;
    }
    // A wider destination of a compatible format differs in width: no partial copy either.
    EXPECT_FALSE(VideoCore::GetAliasCopyExtent(Surface(Vf::eR32Uint, 1920, 1080), Surface(Vf::eR8G8B8A8Unorm, 1280, 720)));
}

}  // namespace
