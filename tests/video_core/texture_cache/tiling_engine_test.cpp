// The tiling engine on lavapipe, buffer to buffer, with the validation layer and its synchronisation checks on. For
// every tile mode and element size and a few shapes, detiling guest data whose elements say where they lie must
// give the address model's permutation, and tiling the result back must give the guest bytes again.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/logging/log.h"
#include "tests/video_core/renderer_vulkan/copy_engine/runtime_fixture.h"
#include "tests/video_core/texture_cache/tiling_cases.h"
#include "tests/video_core/texture_cache/tiling_reference.h"
#include "video_core/renderer_vulkan/device/stream_buffer.h"
#include "video_core/texture_cache/image.h"
#include "video_core/texture_cache/tile_manager.h"

namespace {

using AmdGpu::TileMode;
using VideoCore::Buffer;
using VideoCore::ImageInfo;
using VideoCore::MemoryType;

// Fills output buffers before tiling, so a byte that was never written stays recognisable. It
// differs from the 0x5A that Run puts around its input, so padding copied across by mistake shows
// as well.
constexpr uint8_t kUntouched = 0xCD;

class TilingEngineTest : public RuntimeTest::RuntimeTest {
protected:
    // The base fixture goes first because it provides the instance, scheduler and runtime used
    // here. The stream buffer comes before the tile manager, which is constructed with a reference
    // to it.
    void SetUp() override {
        RuntimeTest::SetUp();
        stream = std::make_unique<VideoCore::StreamBuffer>(Instance(), *scheduler, MemoryType::Stream, 1u << 20);
        tiles = std::make_unique<VideoCore::TileManager>(Instance(), *scheduler, *runtime, *stream);
    }
    void TearDown() override {
        // Recorded work may still use the stream buffer and the tile manager's pipelines, so the
        // scheduler is finished before either is destroyed. The tile manager then goes before the
        // stream it refers to, and both before the base fixture's objects.
        scheduler->Finish();
        tiles.reset();
        stream.reset();
        RuntimeTest::TearDown();
    }

    // The bytes are written through the mapping, so the type must be a host-visible one. The flush
    // covers the whole written range, which the device needs to see the data when the memory is
    // not coherent.
    Buffer* HostBuffer(const std::vector<uint8_t>& bytes, MemoryType type = MemoryType::HostUncached) {
        Buffer* buffer = MakeBuffer(bytes.size(), type);
        std::memcpy(buffer->MappedSpan().data(), bytes.data(), bytes.size());
        buffer->Flush(0, bytes.size());
        return buffer;
    }

    // `linear` starts at the first element of the surface, while `tiled` is the whole output
    // buffer, including the `offset` bytes kept on each side of the surface.
    struct RoundTrip {
        std::vector<uint8_t> linear;  // what detiling gave
        std::vector<uint8_t> tiled;   // what tiling the linear data back gave, over a buffer of kUntouched
    };
    // Detiles `guest` placed at `offset` of a buffer, and tiles the result back at the same offset of another.
    RoundTrip Run(const ImageInfo& info, const std::vector<uint8_t>& guest, uint32_t offset = 0) {
        // The guest bytes get `offset` bytes of padding on both sides: an offset of 4096 puts 4096
        // bytes of 0x5A before and after them, an offset of 0 none. A detiler reading outside the
        // surface would pick up 0x5A where MatchesModel expects zeros.
        std::vector<uint8_t> placed(offset + guest.size() + offset, 0x5A);
        std::copy(guest.begin(), guest.end(), placed.begin() + offset);
        Buffer* input = HostBuffer(placed);
        // The result may lie anywhere in the returned buffer, so the copy and the tiling below
        // must both start at `linear_offset`.
        const auto [linear, linear_offset] = tiles->DetileImage(input, offset, info);
        // Detiled data is copied to a host-cached buffer to be read back, and the copy begins at 0
        // so that element i lies at i times the element size.
        Buffer* linear_copy = MakeBuffer(info.guest_size, MemoryType::HostCached);
        const vk::BufferCopy region{linear_offset, 0, info.guest_size};
        runtime->CopyBuffer(linear, linear_copy, {&region, 1});
        // Same size as the padded input, so the output can be compared over the surface and
        // checked for stray writes on either side of it.
        Buffer* output = HostBuffer(std::vector<uint8_t>(placed.size(), kUntouched), MemoryType::HostCached);
        tiles->TileLinear(info, info.levels, linear, linear_offset, output, offset);
        return {ReadBack(*linear_copy), ReadBack(*output)};
    }

    std::unique_ptr<VideoCore::StreamBuffer> stream;
    std::unique_ptr<VideoCore::TileManager> tiles;
};

// Where the model puts each linear element, compared element by element with the detiled data.
::testing::AssertionResult MatchesModel(const ImageInfo& info, const std::vector<uint8_t>& guest,
                                        const std::vector<uint8_t>& linear) {
    const uint32_t e = info.bits_per_block / 8;
    // One tiled byte offset per linear element, in the order of the linear data: entry i says
    // which guest bytes belong at linear element i.
    const std::vector<uint32_t> offsets = TilingReference::TiledOffsets(
        {info.tile_mode, info.bits_per_block, info.samples, info.bank_swizzle}, TilingCases::Levels(info));
    for (size_t i = 0; i < offsets.size(); ++i) {
        // Rounds the offset down to a whole element. It matters for 96-bit elements, whose 12
        // bytes do not divide a power of two: offset 256 becomes 256 / 12 * 12 = 252.
        const uint32_t source = offsets[i] / e * e;
        std::vector<uint8_t> expected(e, 0);
        // An element that does not lie wholly inside the guest data is expected to be all zeros,
        // even if its first bytes would fit. Multisampled surfaces reach this case.
        if (source + e <= guest.size())
            std::copy_n(guest.begin() + source, e, expected.begin());
        if (!std::equal(expected.begin(), expected.end(), linear.begin() + i * e))
            return ::testing::AssertionFailure() << "linear element " << i << " is not guest byte " << source;
    }
    return ::testing::AssertionSuccess();
}

// The parameter is the numeric value of a tile mode. Each parameter gets a fresh fixture and so a
// new tile manager, which the pipeline count at the end of the test relies on.
class TilingTable : public TilingEngineTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(TilingTable, DetileMatchesTheModelAndTilingBackRestoresTheGuestBytes) {
    const auto mode = static_cast<TileMode>(GetParam());
    for (const uint32_t bpp : TilingCases::kBitsPerElement) {
        for (const TilingCases::Shape& shape : TilingCases::kShapes) {
            SCOPED_TRACE(std::string(AmdGpu::NameOf(mode)) + " " + std::to_string(bpp) + " bits, " + shape.name);
            const ImageInfo info = TilingCases::MakeInfo(shape, mode, bpp);
            const std::vector<uint8_t> guest = TilingCases::GuestData(info.guest_size, bpp / 8);
            const RoundTrip result = Run(info, guest);
            EXPECT_TRUE(MatchesModel(info, guest, result.linear));
            // Run used offset 0, so the output is exactly as long as the guest data and the
            // comparison covers gaps between levels and slices too. When tiling back is not
            // supported, TileLinear is still called but must leave the output alone.
            if (VideoCore::TileManager::CanTileBack(info))
                EXPECT_TRUE(result.tiled == guest) << "tiling back does not restore the guest bytes";
            else
                EXPECT_TRUE(std::all_of(result.tiled.begin(), result.tiled.end(),
                                        [](uint8_t b) { return b == kUntouched; }))
                    << "a surface that is never tiled back was written";
        }
    }
    // One pipeline per element size and direction, whatever the shape; none for tiling back what never is.
    const bool wide_tiled_back = VideoCore::TileManager::CanTileBack(TilingCases::MakeInfo(TilingCases::kShapes[0], mode, 96));
    // Six element sizes in two directions make 12. If 96-bit surfaces cannot be tiled back, that
    // one tiler is missing and 11 remain. Swizzle, alternate tables, levels and volumes must not
    // add pipelines.
    EXPECT_EQ(tiles->PipelineCount(), wide_tiled_back ? 12u : 11u);
}

// The upper bound is inclusive. The linear mode is left out because DetileImage hands such
// surfaces back without a pipeline, which would fail the count checked in TilingTable.
std::vector<uint32_t> TiledModes() {
    std::vector<uint32_t> modes;
    for (uint32_t t = 0; t <= 26; ++t)
        if (t != static_cast<uint32_t>(TileMode::DisplayLinearAligned))
            modes.push_back(t);
    return modes;
}

INSTANTIATE_TEST_SUITE_P(EveryTiledMode, TilingTable, ::testing::ValuesIn(TiledModes()),
                         [](const ::testing::TestParamInfo<uint32_t>& param) {
                             // GoogleTest requires these names to be unique and made of letters,
                             // digits and underscores, so NameOf must give a distinct name of that
                             // form for each mode listed.
                             return std::string(AmdGpu::NameOf(static_cast<TileMode>(param.param)));
                         });

TEST_F(TilingEngineTest, LinearSurfacesPassThrough) {
    for (const TileMode mode : {TileMode::DisplayLinearAligned, TileMode::DisplayLinearGeneral}) {
        ImageInfo info;
        info.tile_mode = mode;
        info.array_mode = AmdGpu::GetArrayMode(mode);
        info.bits_per_block = 32;
        info.guest_size = 4096;
        Buffer* input = MakeBuffer(8192, MemoryType::DeviceLocal);
        // For linear modes the caller gets back its own buffer and offset, with no copy made.
        const auto [buffer, offset] = tiles->DetileImage(input, 256, info);
        EXPECT_EQ(buffer, input);
        EXPECT_EQ(offset, 256u);
    }
    EXPECT_EQ(tiles->PipelineCount(), 0u);
}

// Block-compressed levels are described to the shaders in 4x4 blocks.
TEST_F(TilingEngineTest, BlockCompressedLevelsCountBlocks) {
    ImageInfo info = TilingCases::MakeInfo({"bc", 32, 32, 1, 1, false, 0, false}, TileMode::Thin1DThin, 64);
    info.props |= VideoCore::BlockCompressed;
    // The extents go from 32 to 32 * 4 = 128 texels, or 32 blocks of 8 bytes each way. The sizes
    // MakeInfo worked out are then stale, hence the second UpdateSize.
    info.width = info.pitch = info.height = 32 * 4;
    info.UpdateSize();
    // Confirms that the level's pitch is kept in texels; the conversion to blocks below depends on
    // it.
    ASSERT_EQ(info.mips[0].pitch, 128u);
    const std::vector<uint8_t> guest = TilingCases::GuestData(info.guest_size, 8);
    const RoundTrip result = Run(info, guest);
    // The model counts elements, so it gets a copy with 128 / 4 = 32 blocks each way. Run received
    // the texel extents, leaving the tile manager to do the same division.
    ImageInfo blocks = info;
    blocks.mips[0].pitch = blocks.mips[0].height = 32;
    EXPECT_TRUE(MatchesModel(blocks, guest, result.linear));
    EXPECT_TRUE(result.tiled == guest);
}

// A host sample count above 1 makes the addresses run past the guest layout: nothing outside the surface's range
// is read or written, and the bytes around it stay.
TEST_F(TilingEngineTest, MultisampledSurfacesStayInsideTheirRange) {
    constexpr uint32_t kOffset = 4096;
    for (const TileMode mode : {TileMode::Thin1DThin, TileMode::Thin2DThin, TileMode::Depth2DThin64}) {
        SCOPED_TRACE(std::string(AmdGpu::NameOf(mode)));
        const ImageInfo info = TilingCases::MakeInfo({"msaa", 64, 64, 1, 1, false, 0, false}, mode, 32, 4);
        const std::vector<uint8_t> guest = TilingCases::GuestData(info.guest_size, 4);
        const RoundTrip result = Run(info, guest, kOffset);
        // Addresses past the guest size must have been read as zeros, not as the 0x5A padding
        // placed after the surface.
        EXPECT_TRUE(MatchesModel(info, guest, result.linear));
        const auto untouched = [](auto first, auto last) {
            return std::all_of(first, last, [](uint8_t b) { return b == kUntouched; });
        };
        EXPECT_TRUE(untouched(result.tiled.begin(), result.tiled.begin() + kOffset));
        // The output is kOffset + guest_size + kOffset bytes long, so this checks the last 4096
        // bytes and the line above the first 4096.
        EXPECT_TRUE(untouched(result.tiled.begin() + kOffset + info.guest_size, result.tiled.end()));
    }
}

// Through a real image: detile, upload, then tile the image's download back. Shapes are whole macro tiles, so every
// guest byte is a texel of the image.
TEST_F(TilingEngineTest, ImageRoundTripRestoresTheGuestBytes) {
    struct Case {
        TileMode mode;
        TilingCases::Shape shape;
    };
    const Case cases[] = {
        {TileMode::Thin2DThin, {"mips", 128, 64, 1, 3, false, 0, false}},
        {TileMode::Display2DThin, {"array", 128, 64, 2, 1, false, 0, false}},
        {TileMode::Thin1DThin, {"1d", 64, 32, 1, 2, false, 0, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(AmdGpu::NameOf(c.mode)) + " " + c.shape.name);
        ImageInfo info = TilingCases::MakeInfo(c.shape, c.mode, 32);
        // MakeInfo sets no format. A single 32-bit integer channel makes each texel the same four
        // bytes as one guest element.
        info.format = vk::Format::eR32Uint;
        VideoCore::Image* image = MakeImage(info);
        ASSERT_TRUE(image->HasBacking());
        // One region per level, covering all layers, with offsets counted from the start of the
        // surface. Extents halve per level and stop at 1: the "mips" case gives 128x64, 64x32 and
        // 32x16. Row length and image height come from the level's own pitch and height.
        std::vector<vk::BufferImageCopy> regions;
        for (uint32_t m = 0; m < info.levels; ++m)
            regions.push_back({info.mips[m].offset, info.mips[m].pitch, info.mips[m].height,
                               {vk::ImageAspectFlagBits::eColor, m, 0, info.layers},
                               {0, 0, 0},
                               {std::max(info.width >> m, 1u), std::max(info.height >> m, 1u), 1}});
        const std::vector<uint8_t> guest = TilingCases::GuestData(info.guest_size, 4);
        Buffer* input = HostBuffer(guest);
        const auto [linear, linear_offset] = tiles->DetileImage(input, 0, info);
        // The upload reads from `linear_offset` onwards, so its regions are shifted in a copy. The
        // originals stay relative to the surface, as TileImage expects.
        std::vector<vk::BufferImageCopy> upload = regions;
        for (vk::BufferImageCopy& region : upload)
            region.bufferOffset += linear_offset;
        runtime->UploadImage(image, linear, upload);
        Buffer* output = HostBuffer(std::vector<uint8_t>(info.guest_size, kUntouched), MemoryType::HostCached);
        tiles->TileImage(*image, regions, output, 0);
        EXPECT_TRUE(ReadBack(*output) == guest);
    }
}

// Only the levels named by the regions are written back; the others keep the guest's bytes.
TEST_F(TilingEngineTest, TileImageWritesOnlyTheGivenLevels) {
    ImageInfo info = TilingCases::MakeInfo({"mips", 64, 64, 1, 5, false, 0, false}, TileMode::Thin1DThin, 32);
    info.format = vk::Format::eR32Uint;
    VideoCore::Image* image = MakeImage(info);
    const std::vector<uint8_t> guest = TilingCases::GuestData(info.guest_size, 4);
    const auto [linear, linear_offset] = tiles->DetileImage(HostBuffer(guest), 0, info);
    std::vector<vk::BufferImageCopy> upload, regions;
    for (uint32_t m = 0; m < info.levels; ++m) {
        const uint32_t extent = std::max(64u >> m, 1u);
        upload.push_back({linear_offset + info.mips[m].offset, info.mips[m].pitch, info.mips[m].height,
                          {vk::ImageAspectFlagBits::eColor, m, 0, 1}, {0, 0, 0}, {extent, extent, 1}});
        if (m < 2)
            regions.push_back(upload.back());
    }
    runtime->UploadImage(image, linear, upload);
    // The regions were copied from the upload list and still include `linear_offset`; TileImage
    // needs them relative to the surface.
    for (uint32_t m = 0; m < 2; ++m)
        regions[m].bufferOffset = info.mips[m].offset;
    Buffer* output = HostBuffer(std::vector<uint8_t>(info.guest_size, kUntouched), MemoryType::HostCached);
    tiles->TileImage(*image, regions, output, 0);
    const std::vector<uint8_t> result = ReadBack(*output);
    // Levels 0 and 1 lie below the start of level 2, so this offset parts the bytes that must
    // match the guest from those that must still hold kUntouched.
    const uint32_t written = info.mips[2].offset;
    EXPECT_TRUE(std::equal(guest.begin(), guest.begin() + written, result.begin()));
    EXPECT_TRUE(std::all_of(result.begin() + written, result.end(), [](uint8_t b) { return b == kUntouched; }));
}

// A linear image is downloaded straight into the output, its regions moved by the output offset.
TEST_F(TilingEngineTest, LinearImageIsDownloadedInPlace) {
    ImageInfo info;
    info.type = AmdGpu::ImageType::Color2D;
    info.format = vk::Format::eR32Uint;
    info.width = info.pitch = 64;
    info.height = 16;
    info.bits_per_block = 32;
    info.UpdateSize();
    VideoCore::Image* image = MakeImage(info);
    const std::vector<uint8_t> texels = TilingCases::GuestData(info.guest_size, 4);
    const vk::BufferImageCopy region{0, 64, 16, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {64, 16, 1}};
    runtime->UploadImage(image, HostBuffer(texels), {&region, 1});
    constexpr uint32_t kOffset = 512;
    Buffer* output = HostBuffer(std::vector<uint8_t>(kOffset + info.guest_size, kUntouched), MemoryType::HostCached);
    // A mutable copy, because TileImage changes the regions it is given: the offset of 0 must come
    // back as 512.
    std::vector<vk::BufferImageCopy> regions{region};
    tiles->TileImage(*image, regions, output, kOffset);
    EXPECT_EQ(regions[0].bufferOffset, kOffset);
    const std::vector<uint8_t> result = ReadBack(*output);
    EXPECT_TRUE(std::equal(texels.begin(), texels.end(), result.begin() + kOffset));
    EXPECT_EQ(tiles->PipelineCount(), 0u);
}

TEST_F(TilingEngineTest, PipelinesAreKeyedBySamplesAndDirection) {
    const TilingCases::Shape shape{"small", 128, 64, 1, 1, false, 0, false};
    const ImageInfo one = TilingCases::MakeInfo(shape, TileMode::Thin2DThin, 32, 1);
    const ImageInfo four = TilingCases::MakeInfo(shape, TileMode::Thin2DThin, 32, 4);
    // Pipeline creation is logged at Info level, so the threshold is set to let those lines
    // through before the capture starts. ReloadSettings below puts the configured threshold back.
    Common::Log::SetThreshold(static_cast<int>(Common::Log::Level::Info));
    ::testing::internal::CaptureStderr();
    const vk::Pipeline detiler = tiles->GetTilingPipeline(one, false);
    EXPECT_NE(tiles->GetTilingPipeline(one, true), detiler);
    EXPECT_NE(tiles->GetTilingPipeline(four, false), detiler);
    // Asking again for an existing key must return the same pipeline, adding neither to the count
    // nor to the log.
    EXPECT_EQ(tiles->GetTilingPipeline(one, false), detiler);
    const std::string log = ::testing::internal::GetCapturedStderr();
    Common::Log::ReloadSettings();
    // Three keys: one sample detiling, one sample tiling, and four samples detiling.
    EXPECT_EQ(tiles->PipelineCount(), 3u);
    const std::string line = "Creating tiling pipeline Thin2DThin_32 detiler\n";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // Once per key: the two 32-bit detilers differ only in samples, so the name shows twice, never three times.
    size_t count = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
        ++count;
    EXPECT_EQ(count, 2u) << log;
    // The space before "tiler" keeps this search from matching the "detiler" lines.
    EXPECT_NE(log.find("Creating tiling pipeline Thin2DThin_32 tiler\n"), std::string::npos) << log;
}

TEST_F(TilingEngineTest, UnsupportedElementSizeStops) {
    // The threadsafe style runs the child by starting the test binary again instead of merely
    // forking, which matters when a Vulkan driver has threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ImageInfo info = TilingCases::MakeInfo({"small", 16, 16, 1, 1, false, 0, false}, TileMode::Thin1DThin, 32);
    // Set after MakeInfo, so the sizes are still worked out for 32 bits and GetTilingPipeline is
    // the first to meet the 24.
    info.bits_per_block = 24;
    EXPECT_EXIT((void)tiles->GetTilingPipeline(info, false), ::testing::ExitedWithCode(23),
                "Unreachable code!\nUnsupported tiling pixel width 24");
}

TEST_F(TilingEngineTest, MoreLevelsThanTheImageHasStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const ImageInfo info = TilingCases::MakeInfo({"small", 16, 16, 1, 1, false, 0, false}, TileMode::Thin1DThin, 32);
    Buffer* buffer = MakeBuffer(info.guest_size, MemoryType::DeviceLocal);
    // One buffer can serve as both source and destination because the level check is expected to
    // end the process before any tiling.
    EXPECT_EXIT(tiles->TileLinear(info, 2, buffer, 0, buffer, 0), ::testing::ExitedWithCode(23),
                "Assertion Failed!\n2 levels of an image of 1");
}

}  // namespace
