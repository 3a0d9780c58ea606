// Scene-size proxies on lavapipe with the validation layer: which targets may be proxied and at what size, the
// pictures a fill and a resolve move (against nearest sampling on the CPU), the coherence with the copy engine's
// reads and writes, the nine-pass stencil resample against the blit, and the freeing of proxies whose native image
// has gone.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "common/switches.h"
#include "runtime_fixture.h"
#include "tests/video_core/renderer_vulkan/upscaling/test_slots.h"
#include "tests/video_core/texture_cache/image_description.h"
#include "video_core/renderer_vulkan/upscaling/vk_scene_targets.h"

namespace RuntimeTest {
namespace {

using Vulkan::SceneTargets;
using Size = Vulkan::SceneResolution::Size;
using VideoCore::Image;
using VideoCore::ImageInfo;
using VideoCore::MemoryType;
using Aspect = vk::ImageAspectFlagBits;
using Format = vk::Format;

// Props are taken as given and not derived from the format, so a depth or stencil image needs its
// aspect flags passed in. Block compression is the exception: it is added when the format's block
// is 4 texels wide. The size is updated last, once bits per block and props are final.
ImageInfo Describe(Format format, uint32_t width, uint32_t height, uint32_t levels = 1, uint32_t props = 0,
                   uint32_t layers = 1) {
    ImageInfo info = TextureCacheTest::Describe(format, width, height, levels, layers);
    const Vulkan::FormatBlock block = Vulkan::GetFormatBlock(format);
    info.bits_per_block = block.bytes * 8;
    info.props = props | (block.width == 4 ? VideoCore::BlockCompressed : 0u);
    info.UpdateSize();
    return info;
}

constexpr uint32_t kDepthStencil = VideoCore::Depth | VideoCore::Stencil;

// The source texel that nearest filtering takes for destination texel x of `to` texels from `from` texels.
uint32_t Nearest(uint32_t x, uint32_t from, uint32_t to) {
    // The centre of texel x is scaled into the source and truncated, which is a floor because the
    // value is not negative. Texel 1 of 160 from 240 gives 1.5 * 240 / 160 = 2.25, so source texel
    // 2.
    return static_cast<uint32_t>((x + 0.5) * from / to);
}

// Whether destination texel x falls exactly between two source texels: there the device's blit may take either
// (lavapipe computes the blit's coordinates in single precision), so comparisons skip it.
bool Tie(uint32_t x, uint32_t from, uint32_t to) {
    // The sample point is (2x + 1) * from / (2 * to), and a whole number there is an edge between
    // two texels. From 160 to 240, x = 1 gives 480 / 480 = 1, a tie, and so does every third
    // texel. From 240 to 160 the ratio is an odd number times 3 / 4, which is never whole, so
    // fills at 3:2 have no ties. The 64-bit products cannot overflow.
    return (uint64_t{2} * x + 1) * from % (uint64_t{2} * to) == 0;
}

// A picture of width x height texels of `bytes` bytes each.
struct Picture {
    uint32_t width = 0, height = 0, bytes = 0;
    // Rows are packed without padding, starting at y = 0. The buffer copies below leave the row
    // length at zero, which in Vulkan means the same packing, so these bytes go to and from
    // buffers unchanged.
    std::vector<uint8_t> texels;
    // There is no range check: x and y must lie inside the picture.
    const uint8_t* At(uint32_t x, uint32_t y) const { return &texels[(size_t{y} * width + x) * bytes]; }
    // Nearest resampling to another size.
    Picture Resampled(uint32_t w, uint32_t h) const {
        // Whole texels are copied and nothing is blended, so the same code serves colours, 4-byte
        // float depths and 1-byte stencils.
        Picture out{w, h, bytes, std::vector<uint8_t>(size_t{w} * h * bytes)};
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                std::memcpy(&out.texels[(size_t{y} * w + x) * bytes], At(Nearest(x, width, w), Nearest(y, height, h)),
                            bytes);
        return out;
    }
    // This picture with every texel on a tie of a resampling from `from_width` x `from_height` zeroed.
    Picture TiesCleared(uint32_t from_width, uint32_t from_height) const {
        // This picture is the destination of the resampling and the arguments give its source
        // size. Both sides of a comparison must be cleared with the same source size, so that the
        // skipped texels are equal zeros.
        Picture out = *this;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                if (Tie(x, from_width, width) || Tie(y, from_height, height))
                    std::memset(&out.texels[(size_t{y} * width + x) * bytes], 0, bytes);
        return out;
    }
};

// Tests call MakeTargets themselves instead of getting the scene targets from a set-up step, which
// lets them change switches first. Images are reached through the slot map, and the tests edit
// that map to imitate the texture cache.
class SceneTargetsTest : public RuntimeTest {
protected:
    void TearDown() override {
        // The scene targets were built on the base fixture's scheduler and runtime, so they have
        // to go before the base class takes those down.
        targets.reset();
        RuntimeTest::TearDown();
        // The environment outlives a test within one process. Unsetting the variable and rereading
        // the switches keeps the stencil-bit path out of the tests that follow.
        unsetenv("ZELTOR_SCENE_STENCIL_BITS");
        Common::RereadSwitches();
    }
    // Scene targets over the test's own slots.
    void MakeTargets() {
        // Tests place and erase slots after this call and expect the lookup to see those changes.
        targets = std::make_unique<SceneTargets>(Instance(), *scheduler, *runtime, UpscalerTest::SlotLookup(slots));
    }
    Common::SlotId Place(const ImageInfo& info, uint32_t slot) {
        // An occupied slot is simply overwritten, which is how a test hands a slot to another
        // image. The map holds plain pointers, so neither this nor an erase destroys the old
        // image.
        slots[slot] = MakeImage(info);
        EXPECT_TRUE(slots[slot]->HasBacking());
        return Common::SlotId{slot};
    }
    // at() throws for a slot that was erased, where operator[] would insert a null pointer.
    Image& ImageOf(Common::SlotId slot) { return *slots.at(slot.index); }

    // Uploads a picture into one aspect of level `mip`.
    void Upload(Common::SlotId slot, vk::ImageAspectFlags aspect, uint32_t mip, const Picture& picture) {
        // The copy goes through the runtime, as the copy engine's writes do, so a proxy of the
        // same level is expected to become stale. The picture should have the size of the level,
        // since its own size is used as the copy extent from the origin.
        VideoCore::Buffer* buffer = MakeBuffer(picture.texels.size(), MemoryType::HostUncached);
        std::memcpy(buffer->MappedSpan().data(), picture.texels.data(), picture.texels.size());
        // The bytes were written by the CPU, so they are flushed before the device reads them.
        buffer->Flush(0, picture.texels.size());
        vk::BufferImageCopy region{};
        region.imageSubresource = {aspect, mip, 0, 1};
        region.imageExtent = vk::Extent3D{picture.width, picture.height, 1};
        runtime->UploadImage(&ImageOf(slot), buffer, {&region, 1});
    }
    Picture Download(Common::SlotId slot, vk::ImageAspectFlags aspect, uint32_t mip, uint32_t bytes) {
        const Image& image = ImageOf(slot);
        // A level is the base size halved per step and held at 1 or more: 960x540 is 240x135 at
        // mip 2. The caller gives the texel size of the aspect, 4 for a 32-bit depth and 1 for
        // stencil.
        Picture picture{std::max(image.info.width >> mip, 1u), std::max(image.info.height >> mip, 1u), bytes, {}};
        VideoCore::Buffer* buffer = MakeBuffer(size_t{picture.width} * picture.height * bytes, MemoryType::HostCached);
        vk::BufferImageCopy region{};
        region.imageSubresource = {aspect, mip, 0, 1};
        region.imageExtent = vk::Extent3D{picture.width, picture.height, 1};
        // This read is more than a helper: going through the runtime is what makes the scene
        // targets resolve a dirty proxy first.
        runtime->DownloadImage(&ImageOf(slot), buffer, {&region, 1});
        picture.texels = ReadBack(*buffer);
        return picture;
    }
    // The proxy's picture of one aspect, read behind the scene targets' back (its layout is kept up to date).
    Picture ReadProxy(SceneTargets::Entry& entry, const Image& image, vk::ImageAspectFlags aspect, uint32_t bytes) {
        // The size comes from the proxy's own create info, so a proxy made at the wrong size shows
        // up as a picture of another length.
        const vk::Extent3D extent = entry.proxy.image_ci.extent;
        Picture picture{extent.width, extent.height, bytes, {}};
        VideoCore::Buffer* buffer = MakeBuffer(size_t{extent.width} * extent.height * bytes, MemoryType::HostCached);
        // The barrier names the image's full aspect mask although one aspect is copied, because
        // Vulkan by default wants depth and stencil of a combined format to change layout
        // together.
        targets->Transition(entry, image.aspect, vk::ImageLayout::eTransferSrcOptimal,
                            vk::PipelineStageFlagBits2::eTransfer, vk::AccessFlagBits2::eTransferRead);
        vk::BufferImageCopy region{};
        region.imageSubresource = {aspect, 0, 0, 1};
        region.imageExtent = extent;
        // Handles are copied into locals so that the recorded function holds values and no
        // reference to the entry or the buffer object, whenever it runs.
        const vk::Image proxy = entry.proxy.image;
        const vk::Buffer target = buffer->Handle();
        scheduler->Record([=](vk::CommandBuffer cmdbuf) {
            cmdbuf.copyImageToBuffer(proxy, vk::ImageLayout::eTransferSrcOptimal, target, region);
        });
        picture.texels = ReadBack(*buffer);
        return picture;
    }

    // Stands in for the texture cache's slot table: the key is the slot index. The pointers do not
    // own the images.
    std::map<uint32_t, Image*> slots;
    std::unique_ptr<SceneTargets> targets;
};

// Texels that differ from their neighbours in every byte, so a shifted or mirrored copy shows.
Picture ColourPattern(uint32_t width, uint32_t height, uint32_t seed) {
    // Bytes wrap at 256: x = 40 with y, c and a seed of 1 gives 281, stored as 25 when y and c are
    // 0. The seed shifts every byte by the same amount, so seeds 1 and 99 give pictures that
    // differ everywhere.
    Picture picture{width, height, 4, std::vector<uint8_t>(size_t{width} * height * 4)};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t c = 0; c < 4; ++c)
                picture.texels[(size_t{y} * width + x) * 4 + c] = static_cast<uint8_t>(x * 7 + y * 13 + c * 61 + seed);
    return picture;
}

// Depths are k / 1023 with k from 0 to 1023, so they stay within 0 and 1. At x = 40, y = 0, k is
// 1240 % 1024 = 216. The raw float bits are stored, as a copy of a 32-bit float depth aspect
// expects.
Picture DepthPattern(uint32_t width, uint32_t height) {
    Picture picture{width, height, 4, std::vector<uint8_t>(size_t{width} * height * 4)};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const float depth = static_cast<float>((x * 31 + y * 17) % 1024) / 1023.0f;
            std::memcpy(&picture.texels[(size_t{y} * width + x) * 4], &depth, 4);
        }
    return picture;
}

Picture StencilPattern(uint32_t width, uint32_t height) {
    // Steps of 3 run through all 256 values along a row of 256 or more texels, so each of the
    // eight stencil bits is met both set and clear.
    Picture picture{width, height, 1, std::vector<uint8_t>(size_t{width} * height)};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            picture.texels[size_t{y} * width + x] = static_cast<uint8_t>(x * 3 + y * 5);
    return picture;
}

TEST_F(SceneTargetsTest, EligibilityAndProxySizes) {
    MakeTargets();
    struct Case {
        const char* name;
        ImageInfo info;
        Size scene;
        uint64_t mask;
        bool eligible;
    };
    // The table accepts single-level targets at 1920x1080 and, for colour, 960x540 even with ten
    // levels. An odd scene width has no exact half, so 1281 rules the half-size target out, as
    // does the switch-off bit in the mask. Other sizes, arrays and compressed formats are refused.
    const Case cases[] = {
        {"full colour", Describe(Format::eR8G8B8A8Unorm, 1920, 1080), {1280, 720}, 0, true},
        {"full colour with 2 mips", Describe(Format::eR8G8B8A8Unorm, 1920, 1080, 2), {1280, 720}, 0, false},
        {"half colour with 10 mips", Describe(Format::eR16G16B16A16Sfloat, 960, 540, 10), {1280, 720}, 0, true},
        {"half colour, odd scene", Describe(Format::eR8G8B8A8Unorm, 960, 540), {1281, 720}, 0, false},
        {"half colour, half proxies off", Describe(Format::eR8G8B8A8Unorm, 960, 540), {1280, 720},
         Vulkan::kNoHalfSizeProxiesBit, false},
        {"half depth with 2 mips", Describe(Format::eD32Sfloat, 960, 540, 2, VideoCore::Depth), {1280, 720}, 0,
         false},
        {"full depth-stencil", Describe(Format::eD32SfloatS8Uint, 1920, 1080, 1, kDepthStencil), {1280, 720}, 0,
         true},
        {"other size", Describe(Format::eR8G8B8A8Unorm, 1280, 720), {1280, 720}, 0, false},
        {"array", Describe(Format::eR8G8B8A8Unorm, 1920, 1080, 1, 0, 2), {1280, 720}, 0, false},
        {"block-compressed", Describe(Format::eBc1RgbaUnormBlock, 1920, 1080), {1280, 720}, 0, false},
    };
    uint32_t slot = 0;
    for (const Case& c : cases) {
        disabled_mask = c.mask;
        // SetSize returns false when the size is already set, as it is for most neighbouring
        // cases, so the second condition accepts that.
        ASSERT_TRUE(targets->SetSize(c.scene) || targets->SceneSize() == c.scene) << c.name;
        Image& image = ImageOf(Place(c.info, slot++));
        EXPECT_EQ(targets->Eligible(image), c.eligible) << c.name;
        // EligibleScene is the narrower question: a 960x540 target can be eligible for a proxy and
        // still not count as scene-sized.
        EXPECT_EQ(targets->EligibleScene(image), c.eligible && c.info.width == 1920) << c.name;
    }
    // The mask is cleared so that the half-size rows below are worked out with half-size proxies
    // allowed.
    disabled_mask = 0;

    struct SizeCase {
        uint32_t width, height, mip;
        Size scene, expected;
    };
    // A full-size target takes the scene size shifted by the mip, at least 1: 1280 >> 11 is 0, so
    // 1. A half-size target starts from half the scene: 640x360 at mip 2 is 160x90. With the odd
    // width 1281 no half is taken and the scene size comes back whole.
    const SizeCase sizes[] = {
        {1920, 1080, 0, {1280, 720}, {1280, 720}}, {1920, 1080, 11, {1280, 720}, {1, 1}},
        {960, 540, 2, {1280, 720}, {160, 90}},     {960, 540, 0, {1281, 720}, {1281, 720}},
        {1920, 1080, 1, {1706, 960}, {853, 480}},
    };
    for (const SizeCase& c : sizes) {
        targets->SetSize(c.scene);
        Image& image = ImageOf(Place(Describe(Format::eR8G8B8A8Unorm, c.width, c.height), slot++));
        EXPECT_EQ(targets->ProxySize(image, c.mip), c.expected) << c.width << "x" << c.height << " mip " << c.mip;
    }
}

TEST_F(SceneTargetsTest, ProxiesStayCoherentWithTheNativeImage) {
    MakeTargets();
    const Common::SlotId slot = Place(Describe(Format::eR8G8B8A8Unorm, 960, 540, 3), 0);
    Image& image = ImageOf(slot);
    const Picture mip2 = ColourPattern(240, 135, 1);
    Upload(slot, Aspect::eColor, 2, mip2);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(targets->SetSize({1280, 720}));
    // Setting the same size again returns false and prints nothing, since the captured text below
    // is a single line.
    EXPECT_FALSE(targets->SetSize({1280, 720}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Scene resolution: raster 1280x720, half-resolution targets 640x360, UI 1920x1080 (live)\n");

    // A fill blits the whole of mip 2 onto the whole 160x90 proxy; the scene-debug file makes it print a line.
    const std::string trigger = testing::TempDir() + "scene_debug";
    // An empty file is enough, because its existence is the trigger. The switches must be reread
    // after setenv for the path to be noticed.
    std::fclose(std::fopen(trigger.c_str(), "w"));
    setenv("ZELTOR_SCENE_DEBUG", trigger.c_str(), 1);
    Common::RereadSwitches();
    targets->PollDebugTrigger();
    EXPECT_TRUE(targets->debug_log);
    testing::internal::CaptureStdout();
    // This reference is used until the size change at the end of the test, which drops the
    // entries. It must not be touched after that.
    SceneTargets::Entry& entry = targets->Get(slot, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Scene fill: R8G8B8A8Unorm 960x540 level 2\n");
    targets->PollDebugTrigger();  // the file is gone: one frame only
    EXPECT_FALSE(targets->debug_log);
    // The two flags describe who has the newest picture. Current without dirty means both agree,
    // both set means the proxy is ahead, and neither means the native image is ahead.
    EXPECT_TRUE(entry.current && !entry.dirty);
    // Nothing is masked here because shrinking by 3:2 has no ties.
    EXPECT_EQ(ReadProxy(entry, image, Aspect::eColor, 4).texels, mip2.Resampled(160, 90).texels);

    // Rendered into: a read of the native image first resolves the proxy into it.
    VideoCore::ImageViewInfo view;
    view.format = Format::eR8G8B8A8Unorm;
    view.base_level = 2;
    // No draw is recorded: asking for the attachment marks the proxy dirty, and its contents are
    // still the filled picture.
    targets->Attachment(slot, view);
    EXPECT_TRUE(entry.current && entry.dirty);
    const Picture rendered = mip2.Resampled(160, 90);
    // Growing back, column 2 takes proxy column 1, which had come from source column 2. Column 1
    // lies on a tie and is left out.
    EXPECT_EQ(Download(slot, Aspect::eColor, 2, 4).TiesCleared(160, 90).texels,
              rendered.Resampled(240, 135).TiesCleared(160, 90).texels);
    // The resolve clears dirty but leaves the proxy current, so no new fill is needed before it is
    // sampled.
    EXPECT_TRUE(entry.current && !entry.dirty);
    ASSERT_TRUE(targets->SampleProxy(image, view).has_value());

    // A write of the native image makes the proxy stale; the next use refills it from the new picture.
    const Picture written = ColourPattern(240, 135, 99);
    Upload(slot, Aspect::eColor, 2, written);
    EXPECT_FALSE(entry.current || entry.dirty);
    // The arguments after the image are the first level and the number of levels.
    EXPECT_FALSE(targets->ProxyCurrent(image, 2, 1));
    EXPECT_FALSE(targets->SampleProxy(image, view).has_value());
    targets->Get(slot, 2);
    EXPECT_EQ(ReadProxy(entry, image, Aspect::eColor, 4).texels, written.Resampled(160, 90).texels);

    // A size change resolves what was rendered before it drops the proxies.
    targets->Attachment(slot, view);
    // The proxy is dirty again at this point, so SetSize has something to resolve. The generation
    // is expected to rise by exactly one with the change.
    const uint64_t generation = targets->Generation();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(targets->SetSize({1706, 960}));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(targets->EntryCount(), 0u);
    EXPECT_EQ(targets->Generation(), generation + 1);
    // No proxy exists any more, so this reads the native image as SetSize left it.
    EXPECT_EQ(Download(slot, Aspect::eColor, 2, 4).TiesCleared(160, 90).texels,
              written.Resampled(160, 90).Resampled(240, 135).TiesCleared(160, 90).texels);
}

TEST_F(SceneTargetsTest, DepthAndMultiLevelViewsAreNotSampledFromProxies) {
    MakeTargets();
    testing::internal::CaptureStdout();
    targets->SetSize({1280, 720});
    testing::internal::GetCapturedStdout();
    const Common::SlotId depth = Place(Describe(Format::eD32Sfloat, 1920, 1080, 1, VideoCore::Depth), 0);
    const Common::SlotId colour = Place(Describe(Format::eR8G8B8A8Unorm, 960, 540, 2), 1);
    VideoCore::ImageViewInfo depth_view;
    depth_view.format = Format::eD32Sfloat;
    // Attachment creates the proxy, so the refusal below is due to the depth format and not to a
    // missing entry.
    targets->Attachment(depth, depth_view);
    EXPECT_FALSE(targets->SampleProxy(ImageOf(depth), depth_view).has_value());
    VideoCore::ImageViewInfo two_levels;
    two_levels.levels = 2;
    targets->Get(colour, 0);
    EXPECT_FALSE(targets->SampleProxy(ImageOf(colour), two_levels).has_value());
    // A proxy covers one level. Level 0 alone is current, but a view of two levels would need more
    // than that proxy holds.
    EXPECT_FALSE(targets->ProxyCurrent(ImageOf(colour), 0, 2));
    EXPECT_TRUE(targets->ProxyCurrent(ImageOf(colour), 0, 1));
}

// Fill and resolve of a depth-stencil target through the blit, the stencil-export draw and the nine stencil-bit
// draws.
TEST_F(SceneTargetsTest, DepthStencilResampleDrawsEqualTheBlit) {
    struct Result {
        Picture proxy_depth, proxy_stencil, native_depth, native_stencil;
    };
    const Picture depth = DepthPattern(960, 540);
    const Picture stencil = StencilPattern(960, 540);
    // `exported`: the proxy is overwritten after the fill and filled again by the stencil-export draw, which this
    // device would take for a depth-stencil format it cannot blit.
    const auto run = [&](bool bits, bool exported, uint32_t slot_index) {
        // The variable stays set until TearDown, so the run with stencil bits has to be the last
        // one.
        if (bits)
            setenv("ZELTOR_SCENE_STENCIL_BITS", "1", 1);
        Common::RereadSwitches();
        MakeTargets();
        EXPECT_EQ(targets->StencilBits(), bits);
        testing::internal::CaptureStdout();
        targets->SetSize({1280, 720});
        testing::internal::GetCapturedStdout();
        const Common::SlotId slot = Place(Describe(Format::eD32SfloatS8Uint, 960, 540, 1, kDepthStencil), slot_index);
        Image& image = ImageOf(slot);
        EXPECT_EQ(targets->ShaderResampled(image), bits);
        // Vulkan copies one aspect of a depth-stencil image per region, hence two uploads.
        Upload(slot, Aspect::eDepth, 0, depth);
        Upload(slot, Aspect::eStencil, 0, stencil);
        SceneTargets::Entry& entry = targets->Get(slot, 0);
        if (exported) {
            EXPECT_TRUE(targets->StencilExport());
            using Stage = vk::PipelineStageFlagBits2;
            using Access = vk::AccessFlagBits2;
            const vk::Image proxy = entry.proxy.image;
            targets->Transition(entry, image.aspect, vk::ImageLayout::eTransferDstOptimal, Stage::eTransfer,
                                Access::eTransferWrite);
            // The clear to 0.5 and 7 wipes the first fill. What is read back later can then come
            // only from the draw.
            scheduler->Record([proxy](vk::CommandBuffer cmdbuf) {
                cmdbuf.clearDepthStencilImage(proxy, vk::ImageLayout::eTransferDstOptimal,
                                              vk::ClearDepthStencilValue{0.5f, 7},
                                              vk::ImageSubresourceRange{Aspect::eDepth | Aspect::eStencil, 0, 1, 0, 1});
            });
            // Resample is called directly here, so the test makes the layout changes itself: the
            // proxy becomes the depth-stencil attachment and the native image a sampled texture.
            targets->Transition(entry, image.aspect, vk::ImageLayout::eDepthStencilAttachmentOptimal,
                                Stage::eEarlyFragmentTests | Stage::eLateFragmentTests,
                                Access::eDepthStencilAttachmentRead | Access::eDepthStencilAttachmentWrite);
            runtime->Transit(&image, vk::ImageLayout::eShaderReadOnlyOptimal, Stage::eFragmentShader,
                             Access::eShaderSampledRead);
            runtime->FlushBarriers();
            targets->Resample(image.backing->image.image, proxy, image, {640, 360});
        }
        Result result;
        // The proxy is read before Attachment marks it dirty, so these two pictures show the fill.
        // The downloads after it show the resolve.
        result.proxy_depth = ReadProxy(entry, image, Aspect::eDepth, 4);
        result.proxy_stencil = ReadProxy(entry, image, Aspect::eStencil, 1);
        VideoCore::ImageViewInfo view;
        view.format = Format::eD32SfloatS8Uint;
        targets->Attachment(slot, view);
        result.native_depth = Download(slot, Aspect::eDepth, 0, 4);
        result.native_stencil = Download(slot, Aspect::eStencil, 0, 1);
        // Dropping the targets here means that two sets never exist at once: a plain reassignment
        // would build the new set before destroying the old one.
        targets.reset();
        return result;
    };
    // The blit is checked against the CPU first and then serves as the reference for both kinds of
    // draw.
    const Result blit = run(false, false, 0);
    EXPECT_EQ(blit.proxy_depth.texels, depth.Resampled(640, 360).texels);
    EXPECT_EQ(blit.proxy_stencil.texels, stencil.Resampled(640, 360).texels);
    const Result exported = run(false, true, 2);
    EXPECT_EQ(exported.proxy_depth.texels, blit.proxy_depth.texels);
    EXPECT_EQ(exported.proxy_stencil.texels, blit.proxy_stencil.texels);
    const Result drawn = run(true, false, 1);
    EXPECT_EQ(drawn.proxy_depth.texels, blit.proxy_depth.texels);
    EXPECT_EQ(drawn.proxy_stencil.texels, blit.proxy_stencil.texels);
    // Going from 640x360 to 960x540, every third column and row is a tie, where the draw and the
    // blit may pick different neighbours.
    EXPECT_EQ(drawn.native_depth.TiesCleared(640, 360).texels, blit.native_depth.TiesCleared(640, 360).texels);
    EXPECT_EQ(drawn.native_stencil.TiesCleared(640, 360).texels, blit.native_stencil.TiesCleared(640, 360).texels);
    EXPECT_EQ(drawn.native_stencil.TiesCleared(640, 360).texels,
              blit.proxy_stencil.Resampled(960, 540).TiesCleared(640, 360).texels);
}

// The texture cache frees an image (or hands its slot to another): its proxies go at the next new proxy, not at
// the next size change.
TEST_F(SceneTargetsTest, ProxiesOfVanishedImagesAreFreed) {
    MakeTargets();
    testing::internal::CaptureStdout();
    targets->SetSize({1280, 720});
    testing::internal::GetCapturedStdout();
    const Common::SlotId first = Place(Describe(Format::eR8G8B8A8Unorm, 1920, 1080), 0);
    const Common::SlotId second = Place(Describe(Format::eR8G8B8A8Unorm, 1920, 1080), 1);
    VideoCore::ImageViewInfo view;
    // The first proxy is dirty and the second is not, so both kinds are present when their images
    // vanish.
    targets->Attachment(first, view);
    targets->Get(second, 0);
    ASSERT_EQ(targets->EntryCount(), 2u);
    // The uid is saved now because the slot can no longer be looked up after the erase.
    const uint64_t first_uid = ImageOf(first).uid;
    EXPECT_TRUE(targets->Proxied(first_uid));

    slots.erase(first.index);  // freed
    // The new image has the same format and size, so only its identity tells it from the old one.
    Place(Describe(Format::eR8G8B8A8Unorm, 1920, 1080), 1);  // the second slot reused by a new image
    const Common::SlotId third = Place(Describe(Format::eR8G8B8A8Unorm, 1920, 1080), 2);
    targets->Get(third, 0);
    // Making the third proxy frees the other two: the first has no slot left and the second
    // belongs to an image that is no longer in its slot.
    EXPECT_EQ(targets->EntryCount(), 1u);
    EXPECT_FALSE(targets->Proxied(first_uid));
    // The image now in slot 1 gets a proxy of its own, which brings the count from 1 to 2.
    targets->Get(Common::SlotId{1}, 0);
    EXPECT_EQ(targets->EntryCount(), 2u);
    // The device is waited for before the pending operations are popped, so that work on the freed
    // proxies is over by then.
    scheduler->Finish();
    scheduler->PopPendingOperations();
}

}  // namespace
}  // namespace RuntimeTest
