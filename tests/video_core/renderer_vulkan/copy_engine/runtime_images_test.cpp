// The copy engine's image transfers and image-to-image copies, checked byte for byte through downloads.
#include <algorithm>
#include <cstring>

#include "runtime_fixture.h"
#include "video_core/renderer_vulkan/device/liverpool_to_vk.h"
#include "video_core/texture_cache/blit_helper.h"

namespace RuntimeTest {
namespace {

using VideoCore::Image;
using VideoCore::ImageInfo;
using VideoCore::MemoryType;
using Aspect = vk::ImageAspectFlagBits;
using Format = vk::Format;
using Type = AmdGpu::ImageType;

// Runs the runtime's uploads, downloads, clears, resolves and image-to-image copies on small
// images and compares the bytes that come back with an expectation built on the CPU. A typical
// test describes an image, packs its levels into buffer regions, uploads a seeded pattern, runs
// one operation, and downloads through the same regions. The same packed layout serves the upload,
// the download and the expected bytes, so offsets computed from it are valid in each of them. Some
// tests look at image flags, layouts or pending barriers instead, where a skipped operation or the
// route taken matters more than the texels.
ImageInfo Describe(Format format, Type type, uint32_t width, uint32_t height, uint32_t depth = 1,
                   uint32_t levels = 1, uint32_t layers = 1, uint32_t props = 0) {
    ImageInfo info;
    info.format = format;
    info.type = type;
    info.width = width;
    info.height = height;
    info.depth = depth;
    info.pitch = width;
    info.levels = levels;
    info.layers = layers;
    // Volume follows from the type, so callers pass only the depth and stencil properties.
    info.props = props | (type == Type::Color3D ? VideoCore::Volume : 0u);
    const Vulkan::FormatBlock block = Vulkan::GetFormatBlock(format);
    info.bits_per_block = block.bytes * 8;
    // A block 4 texels wide marks the format as compressed; the plain formats used here have
    // blocks of one texel.
    if (block.width == 4)
        info.props |= VideoCore::BlockCompressed;
    info.guest_address = 0x1000000;
    // Runs last because it works from the fields set above. Tests that later change the format,
    // type or sample count of the returned description do so without calling it again.
    info.UpdateSize();
    return info;
}

// Tightly packed regions of every level of one aspect, each at a 16-byte boundary after `base`; texel_bytes 0
// takes the format's block.
struct Packed {
    std::vector<vk::BufferImageCopy> regions;
    // Parallel to `regions`: the bytes a region really covers, without the padding that follows
    // it.
    std::vector<uint64_t> region_bytes;
    // End of the last region rounded up to 16, counted from the start of the buffer, so it
    // includes `base` and can be used directly as a buffer size.
    uint64_t size = 0;
};
// Walks the levels from largest to smallest and gives each one region that covers all its layers
// or slices. For a 13x7 one-byte image with two levels, level 0 takes 91 bytes at offset 0, level
// 1 is 6x3 and takes 18 bytes at offset 96, and the total size is 128.
Packed PackLevels(const ImageInfo& info, vk::ImageAspectFlags aspect, uint32_t texel_bytes = 0, uint64_t base = 0) {
    Vulkan::FormatBlock block = Vulkan::GetFormatBlock(info.format);
    // An override is needed when a single aspect is copied: a stencil texel takes 1 byte in the
    // buffer, whatever the size of the combined depth/stencil format. It also replaces the block
    // shape with 1x1.
    if (texel_bytes != 0)
        block = {texel_bytes, 1, 1};
    Packed packed;
    packed.size = base;
    const bool volume = info.type == Type::Color3D;
    for (uint32_t m = 0; m < info.levels; ++m) {
        // Halving stops at 1, so a long mip chain never yields an empty extent.
        const uint32_t w = std::max(info.width >> m, 1u);
        const uint32_t h = std::max(info.height >> m, 1u);
        // A volume loses slices with each level while an array keeps its layers: depth 8 becomes 4
        // at level 1, but 8 layers stay 8.
        const uint32_t d = volume ? std::max(info.depth >> m, 1u) : 1u;
        // Vulkan gives a 3D image a single array layer; its slices are counted in the extent's
        // depth instead.
        const uint32_t layers = volume ? 1u : info.layers;
        vk::BufferImageCopy region{};
        // Row length and image height stay zero, which in Vulkan means that rows and layers follow
        // each other without gaps.
        region.bufferOffset = packed.size;
        region.imageSubresource = {aspect, m, 0, layers};
        region.imageExtent = vk::Extent3D{w, h, d};
        packed.regions.push_back(region);
        // Partial blocks count as whole ones: a 2x2 level of a 4x4-block format still takes one
        // block in each direction. The product starts in 64 bits.
        const uint64_t bytes = uint64_t{block.bytes} * ((w + block.width - 1) / block.width) *
                               ((h + block.height - 1) / block.height) * d * layers;
        packed.region_bytes.push_back(bytes);
        packed.size = (packed.size + bytes + 15) & ~uint64_t{15};
    }
    return packed;
}

// A source and destination pair, shared by the tests that run one copy over several shapes.
struct CopyCase {
    const char* name;
    ImageInfo src;
    ImageInfo dst;
};

// Adds pattern upload and download over a Packed layout to the base fixture. Both helpers go
// through the runtime under test, so a copy test relies on the round trip that the first test
// checks.
class RuntimeImageTest : public RuntimeTest {
protected:
    // Uploads a pattern in the packed layout of `packed` and returns the pattern.
    std::vector<uint8_t> Upload(Image* image, const Packed& packed, uint32_t seed) {
        // Different seeds give source and destination different patterns, so a copy that did
        // nothing, or wrote too much, shows up in the comparison.
        VideoCore::Buffer* source = PatternBuffer(packed.size, seed);
        runtime->UploadImage(image, source, packed.regions);
        return {source->MappedSpan().begin(), source->MappedSpan().end()};
    }
    std::vector<uint8_t> Download(Image* image, const Packed& packed) {
        // A fresh buffer for each download keeps earlier results out of the comparison. Bytes
        // between the regions are not written by the copy.
        VideoCore::Buffer* target = MakeBuffer(packed.size, MemoryType::HostCached);
        runtime->DownloadImage(image, target, packed.regions);
        return ReadBack(*target);
    }
    // The bytes of the packed regions only (the alignment gaps between them are not compared).
    static std::vector<uint8_t> RegionBytes(const std::vector<uint8_t>& bytes, const Packed& packed) {
        // The regions are joined in level order without gaps, so two layouts with equal region
        // sizes can be compared even if their offsets differ.
        std::vector<uint8_t> out;
        for (size_t i = 0; i < packed.regions.size(); ++i) {
            const auto first = bytes.begin() + static_cast<ptrdiff_t>(packed.regions[i].bufferOffset);
            out.insert(out.end(), first, first + static_cast<ptrdiff_t>(packed.region_bytes[i]));
        }
        return out;
    }
};

// Covers the shapes that change the region arithmetic: several levels, arrays, odd sizes, 8-byte
// and 16-byte blocks, slices, and single aspects of depth formats. Each case uploads and downloads
// through identical regions, so the result must equal the source whatever layout the image has in
// memory.
TEST_F(RuntimeImageTest, UploadsRoundTripThroughDownloads) {
    struct Case {
        const char* name;
        ImageInfo info;
        vk::ImageAspectFlags aspect;
        uint32_t texel_bytes;
    };
    const Case cases[] = {
        {"colour with levels", Describe(Format::eR8G8B8A8Unorm, Type::Color2D, 16, 8, 1, 3), Aspect::eColor, 0},
        {"colour array", Describe(Format::eR16G16Sfloat, Type::Color2D, 8, 8, 1, 2, 4), Aspect::eColor, 0},
        {"odd-sized colour", Describe(Format::eR8Uint, Type::Color2D, 13, 7, 1, 2), Aspect::eColor, 0},
        {"BC1 with levels", Describe(Format::eBc1RgbaUnormBlock, Type::Color2D, 16, 16, 1, 3), Aspect::eColor, 0},
        {"BC3 array", Describe(Format::eBc3UnormBlock, Type::Color2D, 8, 8, 1, 1, 2), Aspect::eColor, 0},
        {"volume", Describe(Format::eR32Uint, Type::Color3D, 8, 4, 4, 2), Aspect::eColor, 0},
        {"depth", Describe(Format::eD16Unorm, Type::Color2D, 8, 8, 1, 1, 1, VideoCore::Depth), Aspect::eDepth, 0},
        {"stencil of depth/stencil",
         Describe(Format::eD32SfloatS8Uint, Type::Color2D, 8, 8, 1, 1, 2, VideoCore::Depth | VideoCore::Stencil),
         Aspect::eStencil, 1},
    };
    for (const Case& c : cases) {
        Image* image = MakeImage(c.info);
        // The operations below need a host image behind the description, so a case without one
        // ends the test here.
        ASSERT_TRUE(image->HasBacking()) << c.name;
        const Packed packed = PackLevels(c.info, c.aspect, c.texel_bytes);
        // The first upload's stencil clear must not wipe a stencil that the upload itself writes.
        const std::vector<uint8_t> uploaded = Upload(image, packed, 1);
        // A new image starts with its refresh bits set; an upload has to clear them, otherwise the
        // image would still count as stale.
        EXPECT_EQ(image->flags & VideoCore::ImageRefreshBits, 0u) << c.name;
        const std::vector<uint8_t> downloaded = Download(image, packed);
        EXPECT_EQ(RegionBytes(downloaded, packed), RegionBytes(uploaded, packed)) << c.name;
    }
}

// Uploads depth twice with a stencil upload in between. The first depth upload must leave a zero
// stencil; the second must leave the uploaded pattern alone.
TEST_F(RuntimeImageTest, OnlyTheFirstUploadZeroesTheStencil) {
    const ImageInfo info =
        Describe(Format::eD32SfloatS8Uint, Type::Color2D, 8, 8, 1, 1, 1, VideoCore::Depth | VideoCore::Stencil);
    Image* image = MakeImage(info);
    // The aspects are packed separately, 4 bytes per depth texel and 1 per stencil texel. That
    // gives 256 and 64 bytes, both multiples of 16, so there is no padding and whole buffers can
    // be compared.
    const Packed depth = PackLevels(info, Aspect::eDepth, 4);
    const Packed stencil = PackLevels(info, Aspect::eStencil, 1);
    // Depth values that are plain numbers in [0, 1].
    VideoCore::Buffer* zeros = MakeBuffer(depth.size, MemoryType::HostUncached);
    std::memset(zeros->MappedSpan().data(), 0, depth.size);
    // The zeros are written through the mapping, so they are flushed before the GPU copy reads
    // them.
    zeros->Flush(0, depth.size);

    runtime->UploadImage(image, zeros, depth.regions);
    // The flag records that the one-time clear has happened, which is what keeps the later depth
    // upload from clearing again.
    EXPECT_EQ(image->stencil_cleared, 1u);
    EXPECT_EQ(Download(image, stencil), std::vector<uint8_t>(stencil.size, 0));

    const std::vector<uint8_t> uploaded = Upload(image, stencil, 2);
    // The same depth regions as before, now on an image whose stencil holds data: a second clear
    // would turn the pattern into zeros.
    runtime->UploadImage(image, zeros, depth.regions);
    EXPECT_EQ(Download(image, stencil), uploaded);
}

// A 16-bit depth surface with stencil lives in a 24-bit depth image on this device: its 16-bit texels are widened
// on the way in and narrowed on the way out, and the image holds each texel scaled to 24 bits.
TEST_F(RuntimeImageTest, SixteenBitDepthWithStencilRoundTripsThroughTwentyFourBits) {
    const ImageInfo info = Describe(Format::eD16UnormS8Uint, Type::Color2D, 9, 5, 1, 1, 2,
                                    VideoCore::Depth | VideoCore::Stencil);
    Image* image = MakeImage(info);
    // Without the 24-bit substitute there is no conversion to check, so devices that hold the
    // format directly skip the test.
    if (image->backing->image.image_ci.format != Format::eD24UnormS8Uint)
        GTEST_SKIP() << "the device holds 16-bit depth with stencil itself";
    // The 16-bit side in padded rows at an offset, the stencil packed after it.
    vk::BufferImageCopy depth_region{};
    // An offset and padded rows make the conversion honour the region's layout instead of assuming
    // tight packing. Two layers of 5 rows with 12 texels take 240 bytes from offset 8, so they end
    // at 248, well before the stencil at 512.
    depth_region.bufferOffset = 8;
    depth_region.bufferRowLength = 12;
    depth_region.imageSubresource = {Aspect::eDepth, 0, 0, 2};
    depth_region.imageExtent = vk::Extent3D{9, 5, 1};
    vk::BufferImageCopy stencil_region = depth_region;
    stencil_region.bufferOffset = 512;
    // Zero makes the stencil rows tight: 9 x 5 x 2 layers is 90 bytes.
    stencil_region.bufferRowLength = 0;
    stencil_region.imageSubresource.aspectMask = Aspect::eStencil;
    const std::array regions{depth_region, stencil_region};
    // The 90 stencil bytes are rounded up to 92 because a Vulkan buffer fill needs a size that is
    // a multiple of 4.
    constexpr uint64_t size = 512 + 92;  // the stencil and a fill-sized tail
    VideoCore::Buffer* source = PatternBuffer(size, 11);
    // A stencil-only upload first: nothing to convert.
    runtime->UploadImage(image, PatternBuffer(size, 12), std::span{&stencil_region, 1});
    // Both aspects go in one call, so only the depth region may be widened. The stencil bytes here
    // come from another seed than those just uploaded, so the final comparison also shows that
    // this upload replaced them.
    runtime->UploadImage(image, source, regions);
    VideoCore::Buffer* target = MakeBuffer(size, MemoryType::HostCached);
    // Clears the target first, so a texel the download missed reads as zero instead of leftover
    // data.
    runtime->FillBuffer(target, 0, size, 0);
    runtime->DownloadImage(image, target, regions);

    // A second image is described with the 24-bit format itself. A depth/stencil copy moves the
    // texels unchanged between equal host formats, and downloading this image shows the stored
    // 24-bit values without narrowing.
    ImageInfo words_info = info;
    words_info.format = Format::eD24UnormS8Uint;
    Image* words = MakeImage(words_info);
    runtime->CopyDepthStencil(image, words, {{0, 0}, {1, 2}});
    // An R32 description is used only to get 4 bytes per texel in the packing; the regions still
    // name the depth aspect. Each layer takes 45 words.
    const ImageInfo packed_info = Describe(Format::eR32Uint, Type::Color2D, 9, 5, 1, 1, 2);
    const Packed packed = PackLevels(packed_info, Aspect::eDepth, 4);
    const std::vector<uint8_t> held = Download(words, packed);

    const std::vector<uint8_t> sent(source->MappedSpan().begin(), source->MappedSpan().end());
    const std::vector<uint8_t> back = ReadBack(*target);
    for (uint32_t layer = 0; layer < 2; ++layer) {
        for (uint32_t y = 0; y < 5; ++y) {
            for (uint32_t x = 0; x < 9; ++x) {
                // Byte position of a texel on the padded 16-bit side. Layer 1, row 2, column 3 is
                // texel 60 + 24 + 3 = 87, so it lies at 8 + 174 = 182.
                const uint64_t at = 8 + 2 * (layer * 12 * 5 + y * 12 + x);
                uint16_t value;
                std::memcpy(&value, sent.data() + at, 2);
                uint32_t word;
                std::memcpy(&word, held.data() + 4 * (layer * 45 + y * 9 + x), 4);
                // Vulkan puts 24-bit depth in the low bits of each word and leaves the top 8
                // undefined, hence the mask. Scaling from 16 to 24 bits repeats the high byte at
                // the bottom: 0x1234 becomes 0x123412 and 0xFFFF becomes 0xFFFFFF, so both ends of
                // the range stay exact.
                ASSERT_EQ(word & 0xFFFFFF, (uint32_t{value} << 8 | value >> 8)) << layer << " " << x << "," << y;
                ASSERT_EQ(std::memcmp(back.data() + at, sent.data() + at, 2), 0) << layer << " " << x << "," << y;
            }
        }
    }
    // Only the 90 stencil bytes are compared; the last two of the buffer belong to no region.
    EXPECT_EQ(std::memcmp(back.data() + 512, sent.data() + 512, 90), 0);
}

// Goes from depth to colour and back into a second depth image, with the same 96 bytes expected at
// each stop. The buffer side is 16 bits per texel even where the host image holds 24-bit depth, so
// a raw copy of the host texels would not pass there.
TEST_F(RuntimeImageTest, SixteenBitDepthAndSixteenBitColourCopyTheirTexels) {
    const ImageInfo depth_info = Describe(Format::eD16UnormS8Uint, Type::Color2D, 8, 6, 1, 1, 1,
                                          VideoCore::Depth | VideoCore::Stencil);
    const ImageInfo color_info = Describe(Format::eR16Unorm, Type::Color2D, 8, 6);
    // The 2 is the guest's depth texel size, given explicitly because the format also carries
    // stencil.
    const Packed depth_packed = PackLevels(depth_info, Aspect::eDepth, 2);
    const Packed color_packed = PackLevels(color_info, Aspect::eColor);
    Image* depth = MakeImage(depth_info);
    Image* color = MakeImage(color_info);
    Image* depth_back = MakeImage(depth_info);
    const std::vector<uint8_t> sent = Upload(depth, depth_packed, 14);
    runtime->CopyColorAndDepth(depth, color);
    EXPECT_EQ(Download(color, color_packed), sent);
    runtime->CopyColorAndDepth(color, depth_back);
    EXPECT_EQ(Download(depth_back, depth_packed), sent);
}

TEST_F(RuntimeImageTest, AClearWritesOnlyItsLevelsAndLayers) {
    const ImageInfo info = Describe(Format::eR8G8B8A8Uint, Type::Color2D, 8, 8, 1, 2, 3);
    Image* image = MakeImage(info);
    const Packed packed = PackLevels(info, Aspect::eColor);
    std::vector<uint8_t> expected = Upload(image, packed, 3);
    vk::ClearValue value;
    value.color = vk::ClearColorValue{std::array<uint32_t, 4>{1, 2, 3, 4}};
    // The first pair is the base level and layer, the second the number of levels and layers:
    // level 1, layers 1 and 2.
    runtime->ClearImage(image, {{1, 1}, {1, 2}}, value);
    EXPECT_TRUE(image->flags & VideoCore::GpuWritten);
    // Level 1 is 4x4 texels of 4 bytes per layer: layers 1 and 2 are cleared.
    const uint64_t layer_bytes = 4 * 4 * 4;
    // Level 0 takes 8 x 8 x 4 x 3 = 768 bytes, so level 1 starts at 768 and its layer 1 at 832.
    // The 128 bytes from there repeat 1, 2, 3, 4, one per channel; level 0 and layer 0 of level 1
    // keep the pattern.
    for (uint64_t i = 0; i < 2 * layer_bytes; ++i)
        expected[packed.regions[1].bufferOffset + layer_bytes + i] = static_cast<uint8_t>(1 + i % 4);
    EXPECT_EQ(RegionBytes(Download(image, packed), packed), RegionBytes(expected, packed));
}

// Both passes clear the source to one colour and expect that colour in the target. Since all
// samples of a texel are equal, their average is exact and no rounding enters the comparison.
TEST_F(RuntimeImageTest, AResolveAveragesSamplesAndASingleSampledSourceIsCopied) {
    const ImageInfo target_info = Describe(Format::eR8G8B8A8Unorm, Type::Color2D, 8, 8);
    const Packed packed = PackLevels(target_info, Aspect::eColor);
    for (const uint32_t samples : {4u, 1u}) {
        ImageInfo source_info = target_info;
        source_info.type = samples > 1 ? Type::Color2DMsaa : Type::Color2D;
        source_info.samples = samples;
        Image* source = MakeImage(source_info);
        Image* target = MakeImage(target_info);
        // Makes sure the host image really has the sample count asked for; otherwise the pass for
        // 4 samples would go through the single-sample path.
        ASSERT_EQ(source->backing->num_samples, samples);
        vk::ClearValue value;
        value.color = vk::ClearColorValue{std::array<float, 4>{1.0f, 0.0f, 1.0f, 0.0f}};
        runtime->ClearImage(source, {{0, 0}, {1, 1}}, value);
        runtime->ResolveImage(source, target, {{0, 0}, {1, 1}}, {{0, 0}, {1, 1}});
        // The resolve fills the target, so it must stop being stale and be marked as written by
        // the GPU, in one comparison of both.
        EXPECT_EQ(target->flags & (VideoCore::ImageRefreshBits | VideoCore::GpuWritten), VideoCore::GpuWritten);
        std::vector<uint8_t> expected;
        for (int i = 0; i < 64; ++i)
            expected.insert(expected.end(), {255, 0, 255, 0});
        EXPECT_EQ(Download(target, packed), expected) << samples;
    }
}

// A matching pair must carry the stencil across. For the pair that differs in format the call must
// return without marking the destination, which is how the skip is seen.
TEST_F(RuntimeImageTest, DepthAndStencilCopyBetweenEqualFormatsOnly) {
    const ImageInfo info =
        Describe(Format::eD32SfloatS8Uint, Type::Color2D, 8, 8, 1, 1, 1, VideoCore::Depth | VideoCore::Stencil);
    ImageInfo other_info = info;
    other_info.format = Format::eD16Unorm;
    other_info.props = VideoCore::Depth;
    Image* source = MakeImage(info);
    Image* same = MakeImage(info);
    Image* other = MakeImage(other_info);
    const Packed stencil = PackLevels(info, Aspect::eStencil, 1);
    const std::vector<uint8_t> uploaded = Upload(source, stencil, 4);
    runtime->CopyDepthStencil(source, same, {{0, 0}, {1, 1}});
    EXPECT_EQ(Download(same, stencil), uploaded);
    // A 32-bit depth/stencil image into a 16-bit depth image: Vulkan image copies need identical
    // depth formats.
    runtime->CopyDepthStencil(source, other, {{0, 0}, {1, 1}});
    EXPECT_EQ(other->flags & VideoCore::GpuWritten, 0u);
}

// Levels and layers of copies between images of different shapes: every texel of the destination holds its own
// coordinates, so the download shows where each came from.
TEST_F(RuntimeImageTest, ImageCopiesTakeTheCommonLevelsAndLayers) {
    const CopyCase cases[] = {
        {"more levels into fewer", Describe(Format::eR32Uint, Type::Color2D, 32, 32, 1, 6),
         Describe(Format::eR32Uint, Type::Color2D, 32, 32, 1, 3)},
        {"more layers into fewer", Describe(Format::eR32Uint, Type::Color2D, 8, 8, 1, 2, 6),
         Describe(Format::eR32Uint, Type::Color2D, 8, 8, 1, 2, 4)},
        {"layers into a volume", Describe(Format::eR32Uint, Type::Color2D, 16, 16, 1, 2, 8),
         Describe(Format::eR32Uint, Type::Color3D, 16, 16, 8, 2)},
        {"volume into volume", Describe(Format::eR32Uint, Type::Color3D, 8, 8, 8, 3),
         Describe(Format::eR32Uint, Type::Color3D, 8, 8, 8, 3)},
        {"one texel size, other format", Describe(Format::eR8G8B8A8Unorm, Type::Color2D, 8, 8),
         Describe(Format::eR16G16Sfloat, Type::Color2D, 8, 8)},
    };
    for (const CopyCase& c : cases) {
        Image* source = MakeImage(c.src);
        Image* target = MakeImage(c.dst);
        const Packed src_packed = PackLevels(c.src, Aspect::eColor);
        const Packed dst_packed = PackLevels(c.dst, Aspect::eColor);
        const std::vector<uint8_t> src_bytes = Upload(source, src_packed, 5);
        // The destination gets its own pattern first, so levels and layers outside the common part
        // can be checked for staying untouched.
        const std::vector<uint8_t> before = Upload(target, dst_packed, 6);
        // The source is marked as GPU-written before the copy, and the target is expected to carry
        // that mark afterwards with no refresh bits left.
        source->flags |= VideoCore::GpuWritten;
        runtime->CopyImage(source, target);
        EXPECT_EQ(target->flags & (VideoCore::ImageRefreshBits | VideoCore::GpuWritten), VideoCore::GpuWritten)
            << c.name;
        const std::vector<uint8_t> after = Download(target, dst_packed);
        // Expected: each common level's first min(src, dst) layers or slices come from the source, packed alike.
        std::vector<uint8_t> expected = before;
        const uint32_t levels = std::min(c.src.levels, c.dst.levels);
        for (uint32_t m = 0; m < levels; ++m) {
            // Width and height agree within each case, so layers and slices are equally large on
            // both sides and the smaller region is a whole number of them. For layers into a
            // volume, level 1 has 8 layers of 256 bytes against 4 slices, so the first 1024 bytes
            // are taken.
            const uint64_t bytes = std::min(src_packed.region_bytes[m], dst_packed.region_bytes[m]);
            // Offsets are looked up on each side because they can differ: with 6 layers against 4,
            // level 1 starts at 1536 in the source and at 1024 in the destination.
            std::memcpy(expected.data() + dst_packed.regions[m].bufferOffset,
                        src_bytes.data() + src_packed.regions[m].bufferOffset, bytes);
        }
        EXPECT_EQ(RegionBytes(after, dst_packed), RegionBytes(expected, dst_packed)) << c.name;
    }
}

// The source is wider and the destination taller, so neither extent fits both. Vulkan requires
// copy and resolve regions to lie inside both images, which leaves 8x4 texels here.
TEST_F(RuntimeImageTest, CopiesAndResolvesStayInsideBothImages) {
    const ImageInfo wide_info = Describe(Format::eR32Uint, Type::Color2D, 16, 4);
    const ImageInfo narrow_info = Describe(Format::eR32Uint, Type::Color2D, 8, 8);
    const Packed wide = PackLevels(wide_info, Aspect::eColor);
    const Packed narrow = PackLevels(narrow_info, Aspect::eColor);
    ImageInfo ms_info = wide_info;
    // The multisampled source keeps the 16x4 shape, so the resolve has to clamp in the same way as
    // the copy.
    ms_info.type = Type::Color2DMsaa;
    ms_info.samples = 4;
    Image* source = MakeImage(wide_info);
    Image* ms_source = MakeImage(ms_info);
    const std::vector<uint8_t> sent = Upload(source, wide, 15);
    vk::ClearValue value;
    value.color = vk::ClearColorValue{std::array<uint32_t, 4>{7, 0, 0, 0}};
    runtime->ClearImage(ms_source, {{0, 0}, {1, 1}}, value);

    Image* copied = MakeImage(narrow_info);
    Image* resolved = MakeImage(narrow_info);
    std::vector<uint8_t> copy_expected = Upload(copied, narrow, 16);
    std::vector<uint8_t> resolve_expected = Upload(resolved, narrow, 17);
    runtime->CopyImage(source, copied);
    runtime->ResolveImage(ms_source, resolved, {{0, 0}, {1, 1}}, {{0, 0}, {1, 1}});
    // The first 8 texels of the 4 rows both images have.
    for (uint32_t y = 0; y < 4; ++y) {
        // Destination rows are 32 bytes and source rows 64, so each row needs its own offset. Rows
        // 4 to 7 of the destination keep their pattern.
        std::memcpy(copy_expected.data() + 32 * y, sent.data() + 64 * y, 32);
        for (uint32_t x = 0; x < 8; ++x) {
            const uint32_t seven = 7;
            std::memcpy(resolve_expected.data() + 32 * y + 4 * x, &seven, 4);
        }
    }
    EXPECT_EQ(Download(copied, narrow), copy_expected);
    EXPECT_EQ(Download(resolved, narrow), resolve_expected);
}

// Each pair differs in texel or block size or in depth format: 4 against 2 bytes, 8 against 16,
// and 32-bit against 16-bit depth. All three copy calls are tried on it, and none may touch the
// target.
TEST_F(RuntimeImageTest, CopiesThatNoPlainImageCopyAllowsAreSkipped) {
    const CopyCase cases[] = {
        {"colour texels of other sizes", Describe(Format::eR8G8B8A8Unorm, Type::Color2D, 8, 8),
         Describe(Format::eR16Unorm, Type::Color2D, 8, 8)},
        {"block into texels of another size", Describe(Format::eBc1RgbaUnormBlock, Type::Color2D, 8, 8),
         Describe(Format::eR32G32B32A32Uint, Type::Color2D, 8, 8)},
        {"other depth formats", Describe(Format::eD32Sfloat, Type::Color2D, 8, 8, 1, 1, 1, VideoCore::Depth),
         Describe(Format::eD16Unorm, Type::Color2D, 8, 8, 1, 1, 1, VideoCore::Depth)},
    };
    for (const CopyCase& c : cases) {
        Image* source = MakeImage(c.src);
        Image* target = MakeImage(c.dst);
        // Assigning drops the source's refresh bits as well, so it counts as holding data although
        // nothing was uploaded.
        source->flags = VideoCore::GpuWritten;
        runtime->CopyImage(source, target);
        runtime->CopyAliasImage(source, target, {8, 8, 1});
        runtime->CopyColorAndDepth(source, target);
        // Exact equality checks two things: the target is still marked for refresh, and it has not
        // been marked as written.
        EXPECT_EQ(target->flags, VideoCore::ImageRefreshBits) << c.name;
    }
}

// Sends 32-bit floats from colour to depth and on to a second colour image. Equal bytes are
// expected after each step, so an error is pinned to one direction.
TEST_F(RuntimeImageTest, ColourAndDepthCopyThroughABuffer) {
    const ImageInfo color_info = Describe(Format::eR32Sfloat, Type::Color2D, 8, 8, 1, 1, 2);
    const ImageInfo depth_info = Describe(Format::eD32Sfloat, Type::Color2D, 8, 8, 1, 1, 2, VideoCore::Depth);
    const Packed packed = PackLevels(color_info, Aspect::eColor);
    const Packed depth_packed = PackLevels(depth_info, Aspect::eDepth, 4);
    // Depth values in [0, 1] survive any route.
    VideoCore::Buffer* values = MakeBuffer(packed.size, MemoryType::HostUncached);
    for (uint64_t i = 0; i < packed.size / 4; ++i) {
        // The 128 values run from 0 to 127/1024. They are exact in a float, so no rounding can
        // excuse a difference; an arbitrary byte pattern could contain NaNs or values outside the
        // depth range.
        const float value = static_cast<float>(i) / 1024.0f;
        std::memcpy(values->MappedSpan().data() + 4 * i, &value, 4);
    }
    values->Flush(0, packed.size);
    const std::vector<uint8_t> expected(values->MappedSpan().begin(), values->MappedSpan().end());
    Image* color = MakeImage(color_info);
    Image* depth = MakeImage(depth_info);
    Image* back = MakeImage(color_info);
    runtime->UploadImage(color, values, packed.regions);
    runtime->CopyColorAndDepth(color, depth);
    EXPECT_EQ(Download(depth, depth_packed), expected);
    runtime->CopyColorAndDepth(depth, back);
    EXPECT_EQ(Download(back, packed), expected);
}

// One compressed block and one uncompressed texel of the same size stand for each other, level by level and in
// every layer, down to levels of a single block.
TEST_F(RuntimeImageTest, CompressedAndUncompressedFormatsOfOneBlockSizeCopyBlockForTexel) {
    const ImageInfo texels = Describe(Format::eR16G16B16A16Uint, Type::Color2D, 8, 4, 1, 3, 2);
    // Four times the texel size in both directions gives the same block grid: 32x16, 16x8 and 8x4
    // texels are 8x4, 4x2 and 2x1 blocks, matching the three levels of the other image.
    const ImageInfo blocks = Describe(Format::eBc1RgbaUnormBlock, Type::Color2D, 32, 16, 1, 3, 2);
    const CopyCase cases[] = {
        {"texels into blocks", texels, blocks},
        {"blocks into texels", blocks, texels},
    };
    for (const CopyCase& c : cases) {
        Image* source = MakeImage(c.src);
        Image* target = MakeImage(c.dst);
        const Packed src_packed = PackLevels(c.src, Aspect::eColor);
        const Packed dst_packed = PackLevels(c.dst, Aspect::eColor);
        // The expectation below depends on this: with equal sizes at every level, 512, 128 and 32
        // bytes, the source bytes can stand directly for the destination's.
        ASSERT_EQ(src_packed.region_bytes, dst_packed.region_bytes) << c.name;
        const std::vector<uint8_t> sent = Upload(source, src_packed, 18);
        Upload(target, dst_packed, 19);
        source->flags = VideoCore::GpuWritten;
        runtime->CopyImage(source, target);
        EXPECT_EQ(target->flags, VideoCore::GpuWritten) << c.name;
        // The copy covers the whole destination, so nothing of its earlier pattern may remain.
        EXPECT_EQ(RegionBytes(Download(target, dst_packed), dst_packed), RegionBytes(sent, src_packed)) << c.name;
    }
}

// Colour is larger in both width and layer count, 12 against 8 columns and 3 against 2 layers, so
// the intermediate buffer cannot be treated as one tight block for both images. Any 16-bit value
// is a valid unorm depth, which is why a plain pattern can be used.
TEST_F(RuntimeImageTest, TheBufferRouteCopiesTheCommonLayersAndExtent) {
    const ImageInfo color_info = Describe(Format::eR16Unorm, Type::Color2D, 12, 8, 1, 1, 3);
    const ImageInfo depth_info = Describe(Format::eD16Unorm, Type::Color2D, 8, 8, 1, 1, 2, VideoCore::Depth);
    Image* color = MakeImage(color_info);
    Image* depth = MakeImage(depth_info);
    const Packed color_packed = PackLevels(color_info, Aspect::eColor);
    const std::vector<uint8_t> sent = Upload(color, color_packed, 12);
    runtime->CopyColorAndDepth(color, depth);
    // Each of the two common layers holds the first 8 columns of the colour layer's rows.
    const std::vector<uint8_t> held = Download(depth, PackLevels(depth_info, Aspect::eDepth, 2));
    std::vector<uint8_t> expected;
    for (uint32_t layer = 0; layer < 2; ++layer)
        for (uint32_t y = 0; y < 8; ++y) {
            // A colour row is 24 bytes and only its first 16 are kept. Layer 1 starts at 2 x 96 =
            // 192 in the uploaded bytes.
            const auto row = sent.begin() + 2 * (layer * 12 * 8 + y * 12);
            expected.insert(expected.end(), row, row + 16);
        }
    EXPECT_EQ(held, expected);
}

TEST_F(RuntimeImageTest, MultisampledImagesTakeNoBufferCopiesAndDepthFromColourByDraw) {
    ImageInfo ms_info = Describe(Format::eR32Sfloat, Type::Color2DMsaa, 8, 8);
    ms_info.samples = 4;
    Image* ms_color = MakeImage(ms_info);
    const Packed packed = PackLevels(ms_info, Aspect::eColor);
    Upload(ms_color, packed, 13);
    // Vulkan buffer copies need single-sampled images, so the upload must do nothing and the image
    // stays marked for refresh.
    EXPECT_EQ(ms_color->flags, VideoCore::ImageRefreshBits);

    // Colour into depth of four guest samples is a draw, also when the host image has one sample; from a
    // multisampled colour image there is no route.
    const ImageInfo color_info = Describe(Format::eR32G32B32A32Sfloat, Type::Color2D, 8, 8);
    Image* color = MakeImage(color_info);
    ImageInfo depth_info = Describe(Format::eD32Sfloat, Type::Color2D, 8, 8, 1, 1, 1, VideoCore::Depth);
    // The guest's sample count stays at 4 in both passes while the host's is 1 and then 4, so it
    // is the guest count that must select the draw.
    depth_info.guest_samples = 4;
    for (const uint32_t samples : {1u, 4u}) {
        depth_info.samples = samples;
        depth_info.type = samples > 1 ? Type::Color2DMsaa : Type::Color2D;
        Image* depth = MakeImage(depth_info);
        vk::ClearValue value;
        value.color = vk::ClearColorValue{std::array<float, 4>{0.25f, 0.5f, 0.75f, 1.0f}};
        runtime->ClearImage(color, {{0, 0}, {1, 1}}, value);
        runtime->CopyColorAndDepth(color, depth);
        // Being left in the layout of a depth target shows that the draw ran; the buffer route
        // would have ended with a transfer. It is checked before the next call, which uses the
        // same image.
        EXPECT_EQ(depth->backing->state.layout, VideoCore::BlitHelper::kDepthTargetLayout) << samples;
        runtime->CopyColorAndDepth(ms_color, depth);
    }
    // Nothing in this test is downloaded, so the recorded work is finished explicitly.
    scheduler->Finish();
}

// Copies a one-level image into a chosen level and layer of a larger one, then checks the whole
// destination so that a write to a neighbouring level or layer also fails.
TEST_F(RuntimeImageTest, AMipLandsAtItsLevelAndLayer) {
    struct Case {
        const char* name;
        ImageInfo src;
        ImageInfo dst;
        uint32_t mip;
        uint32_t slice;
    };
    const Case cases[] = {
        {"colour level 1, layer 2", Describe(Format::eR8G8B8A8Unorm, Type::Color2D, 8, 8),
         Describe(Format::eR8G8B8A8Unorm, Type::Color2D, 16, 16, 1, 3, 3), 1, 2},
        // A 256-texel-wide BC level 2 is 16 blocks wide, as a 64-texel source is.
        {"BC level 2 in blocks", Describe(Format::eBc1RgbaUnormBlock, Type::Color2D, 64, 64),
         Describe(Format::eBc1RgbaUnormBlock, Type::Color2D, 256, 256, 1, 3), 2, 0},
        // Texels of a block's size stand for the blocks of the level.
        {"texels into BC level 2", Describe(Format::eR16G16B16A16Uint, Type::Color2D, 16, 16),
         Describe(Format::eBc1RgbaUnormBlock, Type::Color2D, 256, 256, 1, 3), 2, 0},
    };
    for (const Case& c : cases) {
        // A one-level description of a guest level has that level's aligned pitch.
        ImageInfo src_info = c.src;
        // Only the image gets this pitch. The packing uses the unchanged case description and does
        // not read the pitch at all.
        src_info.pitch = src_info.mips[0].pitch;
        Image* source = MakeImage(src_info);
        Image* target = MakeImage(c.dst);
        const Packed src_packed = PackLevels(c.src, Aspect::eColor);
        const Packed dst_packed = PackLevels(c.dst, Aspect::eColor);
        const std::vector<uint8_t> src_bytes = Upload(source, src_packed, 7);
        std::vector<uint8_t> expected = Upload(target, dst_packed, 8);
        runtime->CopyMip(source, target, c.mip, c.slice);
        // A region covers all layers of its level, so dividing by the layer count gives one
        // layer's bytes: 768 / 3 = 256 in the first case, and 2048 in both BC cases.
        const uint64_t layer_bytes = dst_packed.region_bytes[c.mip] / c.dst.layers;
        ASSERT_EQ(layer_bytes, src_packed.region_bytes[0]) << c.name;
        // In the first case level 1 begins after 16 x 16 x 4 x 3 = 3072 bytes, and layer 2 is 512
        // further on, at 3584.
        std::memcpy(expected.data() + dst_packed.regions[c.mip].bufferOffset + c.slice * layer_bytes,
                    src_bytes.data(), layer_bytes);
        EXPECT_EQ(RegionBytes(Download(target, dst_packed), dst_packed), RegionBytes(expected, dst_packed))
            << c.name;
    }
}

// Three layers go into five, so the last two must keep their pattern.
TEST_F(RuntimeImageTest, AnAliasCopyTakesTheCommonLayersOverItsExtent) {
    const ImageInfo src_info = Describe(Format::eR32Uint, Type::Color2D, 8, 8, 1, 1, 3);
    const ImageInfo dst_info = Describe(Format::eR32Uint, Type::Color2D, 8, 8, 1, 1, 5);
    Image* source = MakeImage(src_info);
    Image* target = MakeImage(dst_info);
    const Packed src_packed = PackLevels(src_info, Aspect::eColor);
    const Packed dst_packed = PackLevels(dst_info, Aspect::eColor);
    const std::vector<uint8_t> src_bytes = Upload(source, src_packed, 9);
    std::vector<uint8_t> expected = Upload(target, dst_packed, 10);
    runtime->CopyAliasImage(source, target, {8, 8, 1});
    // Unlike CopyImage, an alias copy leaves the target's GPU-written mark alone.
    EXPECT_EQ(target->flags & VideoCore::GpuWritten, 0u);
    // The source's 768 bytes are its three layers, which sit at the start of the destination's
    // single level.
    std::memcpy(expected.data(), src_bytes.data(), src_packed.region_bytes[0]);
    EXPECT_EQ(Download(target, dst_packed), expected);
}

// Follows one image through several transitions. Transit returns whether it queued a barrier, and
// queued barriers are recorded only by FlushBarriers.
TEST_F(RuntimeImageTest, ImageBarriersWaitForTheNextFlush) {
    Image* image = MakeImage(Describe(Format::eR8G8B8A8Unorm, Type::Color2D, 8, 8, 1, 2));
    using Layout = vk::ImageLayout;
    using Stage = vk::PipelineStageFlagBits2;
    using Access = vk::AccessFlagBits2;
    EXPECT_TRUE(runtime->Transit(image, Layout::eShaderReadOnlyOptimal, Stage::eFragmentShader, Access::eShaderRead));
    EXPECT_EQ(runtime->PendingImageBarriers().size(), 1u);
    // Already in that layout for that access: nothing more.
    EXPECT_FALSE(runtime->Transit(image, Layout::eShaderReadOnlyOptimal, Stage::eFragmentShader, Access::eShaderRead));
    // Only image barriers pending: the flush records them without a memory barrier.
    const uint32_t generation = runtime->MemoGeneration();
    runtime->FlushBarriers();
    EXPECT_EQ(runtime->MemoGeneration(), generation + 1);
    EXPECT_TRUE(runtime->PendingImageBarriers().empty());
    // One level moves on its own and then the whole image follows.
    EXPECT_TRUE(runtime->Transit(image, Layout::eGeneral, Stage::eComputeShader, Access::eShaderWrite,
                                 VideoCore::SubresourceRange{{1, 0}, {1, 1}}));
    // Level 0 is still in the read-only layout and level 1 is not, so the image no longer has one
    // common state. The request must still report a change, although part of the image is already
    // where it should be.
    EXPECT_TRUE(runtime->Transit(image, Layout::eShaderReadOnlyOptimal, Stage::eFragmentShader, Access::eShaderRead));
    runtime->FlushBarriers();
}

// A colour buffer's clear words, decoded and cleared into an image of the buffer's host format, read back as the
// same bytes.
TEST_F(RuntimeImageTest, ClearColoursRoundTripTheirClearWords) {
    struct Case {
        const char* name;
        uint32_t format, number, w0, w1, bytes;
    };
    const Case cases[] = {
        {"8_8_8_8 unorm", 10, 0, 0x80FF3301, 0, 4}, {"5_6_5", 16, 0, 0xA5C3, 0, 2},
        {"4_4_4_4", 19, 0, 0x1E2D, 0, 2},           {"1_5_5_5", 17, 0, 0x9ABC, 0, 2},
        {"2_10_10_10", 9, 0, 0xC0FF3A5C, 0, 4},     {"16_16 unorm", 5, 0, 0x1234FEDC, 0, 4},
        {"10_11_11 float", 6, 7, 0x781E03C5, 0, 4}, {"16_16_16_16 float", 12, 7, 0x3C00C000, 0x38003400, 8},
    };
    for (const Case& c : cases) {
        AmdGpu::ColorBuffer buffer{};
        // Puts the format and number type into the register word from which the decoder reads
        // them: format 12 with number 7 gives 48 + 1792 = 0x730.
        buffer.words[4] = c.format << 2 | c.number << 8;
        buffer.words[11] = c.w0;
        buffer.words[12] = c.w1;
        const Format format = Vulkan::LiverpoolToVK::SurfaceFormat(static_cast<AmdGpu::DataFormat>(c.format),
                                                                   static_cast<AmdGpu::NumberFormat>(c.number));
        // A format with no known block size would make the packed size zero, and there would be
        // nothing to compare.
        ASSERT_NE(Vulkan::GetFormatBlock(format).bytes, 0u) << c.name << ": " << vk::to_string(format);
        const ImageInfo info = Describe(format, Type::Color2D, 4, 4);
        const Packed packed = PackLevels(info, Aspect::eColor);
        Image* image = MakeImage(info);
        // The words are decoded into a clear value and the host packs that value again, so each
        // field must survive both steps. In 5_6_5, 0xA5C3 holds the fields 20, 46 and 3, and 20/31
        // has to round back to 20.
        runtime->ClearImage(image, {{0, 0}, {1, 1}}, Vulkan::LiverpoolToVK::ColorBufferClearValue(buffer));
        const std::vector<uint8_t> got = Download(image, packed);
        const uint32_t words[2] = {c.w0, c.w1};
        ASSERT_GE(got.size(), c.bytes) << c.name;
        // The clear gives all texels one value, so the first is enough. For 2-byte formats only
        // the low half of the first word is compared; the 8-byte format uses both words.
        EXPECT_EQ(std::memcmp(got.data(), words, c.bytes), 0) << c.name << ": " << std::hex << got[0] << " "
                                                             << +got[1] << " " << +got[2] << " " << +got[3];
    }
}

}  // namespace
}  // namespace RuntimeTest
