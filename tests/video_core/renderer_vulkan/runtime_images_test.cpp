// The copy engine's image transfers and image-to-image copies, checked byte for byte through downloads.
#include <algorithm>
#include <cstring>

#include "runtime_fixture.h"

namespace RuntimeTest {
namespace {

using VideoCore::Image;
using VideoCore::ImageInfo;
using VideoCore::MemoryType;
using Aspect = vk::ImageAspectFlagBits;
using Format = vk::Format;
using Type = AmdGpu::ImageType;

// Builds image descriptions and buffer layouts, pushes byte patterns through the runtime's
// UploadImage and reads them back through DownloadImage. A description gives both the image and
// its packed regions, and the same regions drive both directions, so a byte has one offset in the
// source and the target. The first test sweeps formats, levels, layers and aspects. The second
// follows the stencil plane of one image across several uploads, where the order of the calls is
// the point.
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
    info.props = props | (type == Type::Color3D ? VideoCore::Volume : 0u);
    const Vulkan::FormatBlock block = Vulkan::GetFormatBlock(format);
    info.bits_per_block = block.bytes * 8;
    if (block.width == 4)
        info.props |= VideoCore::BlockCompressed;
    info.guest_address = 0x1000000;
    info.UpdateSize();
    return info;
}

// Tightly packed regions of every level of one aspect, each at a 16-byte boundary after `base`; texel_bytes 0
// takes the format's block.
struct Packed {
    std::vector<vk::BufferImageCopy> regions;
    std::vector<uint64_t> region_bytes;
    uint64_t size = 0;
};
// Walks the levels from largest to smallest and appends one region for each, keeping a running end
// offset in packed.size. A 13x7 one-byte format with two levels gives 91 bytes at offset 0 and 6x3
// = 18 bytes at offset 96, with a final size of 128.
Packed PackLevels(const ImageInfo& info, vk::ImageAspectFlags aspect, uint32_t texel_bytes = 0, uint64_t base = 0) {
    Vulkan::FormatBlock block = Vulkan::GetFormatBlock(info.format);
    // A depth/stencil format has one block size for both planes, but a buffer copy moves a single
    // aspect, so the caller gives that aspect's own texel size.
    if (texel_bytes != 0)
        block = {texel_bytes, 1, 1};
    Packed packed;
    packed.size = base;
    const bool volume = info.type == Type::Color3D;
    for (uint32_t m = 0; m < info.levels; ++m) {
        const uint32_t w = std::max(info.width >> m, 1u);
        const uint32_t h = std::max(info.height >> m, 1u);
        const uint32_t d = volume ? std::max(info.depth >> m, 1u) : 1u;
        // A volume puts its slices in the extent's depth and must use one layer, while a 2D image
        // has depth 1 and puts its slices in the layer count. The byte count multiplies by both,
        // so either kind comes out right.
        const uint32_t layers = volume ? 1u : info.layers;
        vk::BufferImageCopy region{};
        region.bufferOffset = packed.size;
        region.imageSubresource = {aspect, m, 0, layers};
        region.imageExtent = vk::Extent3D{w, h, d};
        packed.regions.push_back(region);
        // Rounds up to whole blocks, so a level smaller than a block still takes a full one: a 2x2
        // level of a 4x4 block format counts as one block.
        const uint64_t bytes = uint64_t{block.bytes} * ((w + block.width - 1) / block.width) *
                               ((h + block.height - 1) / block.height) * d * layers;
        packed.region_bytes.push_back(bytes);
        // Rounds the end up to a multiple of 16, which becomes the next region's offset. The last
        // region is rounded too, so the total size can exceed the bytes copied.
        packed.size = (packed.size + bytes + 15) & ~uint64_t{15};
    }
    return packed;
}

class RuntimeImageTest : public RuntimeTest {
protected:
    // Uploads a pattern in the packed layout of `packed` and returns the pattern.
    std::vector<uint8_t> Upload(Image* image, const Packed& packed, uint32_t seed) {
        VideoCore::Buffer* source = PatternBuffer(packed.size, seed);
        runtime->UploadImage(image, source, packed.regions);
        // Copies the whole mapped span, gaps included, so offsets in the returned vector equal the
        // buffer offsets of the regions.
        return {source->MappedSpan().begin(), source->MappedSpan().end()};
    }
    std::vector<uint8_t> Download(Image* image, const Packed& packed) {
        VideoCore::Buffer* target = MakeBuffer(packed.size, MemoryType::HostCached);
        runtime->DownloadImage(image, target, packed.regions);
        return ReadBack(*target);
    }
    // The bytes of the packed regions only (the alignment gaps between them are not compared).
    static std::vector<uint8_t> RegionBytes(const std::vector<uint8_t>& bytes, const Packed& packed) {
        // The pattern fills the gaps in the source, but the download's regions do not cover them
        // in the target, so comparing whole buffers could fail on bytes that were not copied.
        std::vector<uint8_t> out;
        for (size_t i = 0; i < packed.regions.size(); ++i) {
            const auto first = bytes.begin() + static_cast<ptrdiff_t>(packed.regions[i].bufferOffset);
            out.insert(out.end(), first, first + static_cast<ptrdiff_t>(packed.region_bytes[i]));
        }
        return out;
    }
};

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
        // A fatal check, so a missing backing ends the test here instead of going on to a
        // transfer.
        ASSERT_TRUE(image->HasBacking()) << c.name;
        const Packed packed = PackLevels(c.info, c.aspect, c.texel_bytes);
        // The first upload's stencil clear must not wipe a stencil that the upload itself writes.
        const std::vector<uint8_t> uploaded = Upload(image, packed, 1);
        // The upload must leave none of the refresh bits set on the image.
        EXPECT_EQ(image->flags & VideoCore::ImageRefreshBits, 0u) << c.name;
        const std::vector<uint8_t> downloaded = Download(image, packed);
        EXPECT_EQ(RegionBytes(downloaded, packed), RegionBytes(uploaded, packed)) << c.name;
    }
}

TEST_F(RuntimeImageTest, OnlyTheFirstUploadZeroesTheStencil) {
    const ImageInfo info =
        Describe(Format::eD32SfloatS8Uint, Type::Color2D, 8, 8, 1, 1, 1, VideoCore::Depth | VideoCore::Stencil);
    Image* image = MakeImage(info);
    // Each aspect gets its own layout: 8x8 texels make 256 bytes of depth and 64 of stencil. Both
    // are multiples of 16, so there are no gaps and whole downloads can be compared without
    // RegionBytes.
    const Packed depth = PackLevels(info, Aspect::eDepth, 4);
    const Packed stencil = PackLevels(info, Aspect::eStencil, 1);
    // Depth values that are plain numbers in [0, 1].
    VideoCore::Buffer* zeros = MakeBuffer(depth.size, MemoryType::HostUncached);
    std::memset(zeros->MappedSpan().data(), 0, depth.size);
    zeros->Flush(0, depth.size);

    // Only depth is written here, so the zeros read back below come from the clear and not from
    // uploaded stencil data.
    runtime->UploadImage(image, zeros, depth.regions);
    EXPECT_EQ(image->stencil_cleared, 1u);
    EXPECT_EQ(Download(image, stencil), std::vector<uint8_t>(stencil.size, 0));

    // Puts a nonzero pattern in the stencil before depth is uploaded again. A second clear would
    // turn it to zeros and fail the last comparison.
    const std::vector<uint8_t> uploaded = Upload(image, stencil, 2);
    runtime->UploadImage(image, zeros, depth.regions);
    EXPECT_EQ(Download(image, stencil), uploaded);
}

}  // namespace
}  // namespace RuntimeTest
