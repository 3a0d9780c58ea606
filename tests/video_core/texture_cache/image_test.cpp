/*
 * Exercises images, their barriers and their views on a real Vulkan device. The fixture makes
 * images from plain descriptions and can submit the barriers they hand out, so that the tracked
 * layouts are held against the real ones. Views live in one slot vector shared by a test's images,
 * while each backing keeps the ids of its own views, and the view tests follow that path from
 * description to shape to handle. The last tests cover the switch between backings of different
 * sample counts and the memory report printed to stdout.
 */
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/slot_vector.h"
#include "tests/video_core/texture_cache/image_description.h"
#include "tests/support/vulkan_test_env.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/copy_engine/vk_runtime.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/texture_cache/image.h"

namespace {

using TextureCacheTest::Describe;
using VideoCore::Image;
using VideoCore::ImageBarriers;
using VideoCore::ImageInfo;
using VideoCore::ImageView;
using VideoCore::ImageViewInfo;
using VideoCore::SubresourceRange;
using Layout = vk::ImageLayout;
using Access = vk::AccessFlagBits2;
using Stage = vk::PipelineStageFlagBits2;

// Adds the depth properties to an ordinary 2D description. The stencil flag is not derived from
// the format, so the caller has to keep the two in step: true with eD32SfloatS8Uint, false with
// eD32Sfloat.
ImageInfo DescribeDepth(vk::Format format, bool stencil) {
    ImageInfo info = Describe(format, 16, 16);
    info.props |= VideoCore::Depth | (stencil ? VideoCore::Stencil : 0u);
    return info;
}

// A fresh fixture per test means that views starts empty, so the tests can check exact slot
// counts. Images are locals of the test body and are destroyed before the fixture's views.
class ImageTest : public ::testing::Test {
protected:
    // Records the barriers and runs them, so that the layer checks every old layout against the image's real one.
    void Run(const ImageBarriers& barriers) {
        const vk::Device device = instance.GetDevice();
        const auto [pool_result, pool] = device.createCommandPoolUnique(
            {vk::CommandPoolCreateFlagBits::eTransient, instance.GetQueueFamilyIndex()});
        // An ASSERT in a helper leaves only the helper. The calling test goes on with the failure
        // recorded, so later checks may fail as a consequence.
        ASSERT_EQ(pool_result, vk::Result::eSuccess);
        auto [alloc_result, buffers] = device.allocateCommandBuffers({*pool, vk::CommandBufferLevel::ePrimary, 1});
        ASSERT_EQ(alloc_result, vk::Result::eSuccess);
        const vk::CommandBuffer cmd = buffers[0];
        ASSERT_EQ(cmd.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit}), vk::Result::eSuccess);
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barriers});
        ASSERT_EQ(cmd.end(), vk::Result::eSuccess);
        const vk::SubmitInfo submit{{}, {}, cmd};
        ASSERT_EQ(instance.GetGraphicsQueue().submit(submit), vk::Result::eSuccess);
        // Waiting here is what allows the pool to be destroyed on return: it owns the command
        // buffer, which must not be pending then. It also makes sure that the layout change is
        // complete before the next barrier is requested.
        ASSERT_EQ(instance.GetGraphicsQueue().waitIdle(), vk::Result::eSuccess);
    }

    // Passes no runtime, which is enough for creation, barriers and views. A test that moves
    // contents between backings has to construct its Image with a Runtime.
    std::unique_ptr<Image> Make(const ImageInfo& info) {
        return std::make_unique<Image>(instance, nullptr, views, info);
    }

    Vulkan::Instance& instance = vulkan_test::TestInstance();
    Common::SlotVector<ImageView> views{4};
};

// A new image has a single backing whose state is the default one and the same for all
// subresources, so no per-subresource list is needed yet.
TEST_F(ImageTest, NewImageNeedsARefreshAndHasOneUniformBacking) {
    const auto image = Make(Describe(vk::Format::eR8G8B8A8Unorm, 32, 16, 2));
    ASSERT_TRUE(image->HasBacking());
    EXPECT_EQ(image->flags, 0x7u);
    EXPECT_EQ(image->backing_images.size(), 1u);
    EXPECT_EQ(image->backing, &image->backing_images.front());
    EXPECT_EQ(image->backing->state, Image::State{});
    // One hash per level, and the description asks for two levels.
    EXPECT_EQ(image->mip_hashes.size(), 2u);
    EXPECT_EQ(image->guest_end - image->guest_begin, image->info.guest_size);
    EXPECT_EQ(image->aspect, vk::ImageAspectFlags{vk::ImageAspectFlagBits::eColor});
    const auto other = Make(Describe(vk::Format::eR8G8B8A8Unorm, 8, 8));
    // Holds because nothing else creates an image between the two.
    EXPECT_EQ(other->uid, image->uid + 1);
}

TEST_F(ImageTest, UndefinedFormatOrTypeMakesNoVulkanImage) {
    // Images that get no Vulkan image must not use up a uid: theirs stays 0 and the global counter
    // does not move. Both refused images are compared against this one reading.
    const uint64_t before = Image::global_image_uid.load();
    const auto image = Make(Describe(vk::Format::eUndefined, 8, 8));
    EXPECT_FALSE(image->HasBacking());
    EXPECT_EQ(image->uid, 0u);
    // A descriptor type below the defined ones is carried into the description as it stands.
    ImageInfo invalid_type = Describe(vk::Format::eR8G8B8A8Unorm, 8, 8);
    invalid_type.type = static_cast<AmdGpu::ImageType>(3);
    EXPECT_FALSE(Make(invalid_type)->HasBacking());
    EXPECT_EQ(Image::global_image_uid.load(), before);
}

// Walks one image through a series of uses and counts the barriers each needs. A second read in
// the same layout needs none, even from another stage, while a second write needs one to order it
// after the first.
TEST_F(ImageTest, RepeatedReadsNeedOneBarrierRepeatedWritesEach) {
    const auto image = Make(Describe(vk::Format::eR8G8B8A8Unorm, 16, 16));
    struct Step {
        Layout layout;
        vk::AccessFlags2 access;
        vk::PipelineStageFlags2 stage;
        size_t barriers;
    };
    // The rows depend on each other, as each starts from the state the previous one left. The last
    // row is a read again, but it changes the layout from transfer to general and so needs its
    // barrier.
    const Step steps[] = {
        {Layout::eShaderReadOnlyOptimal, Access::eShaderRead, Stage::eFragmentShader, 1},
        {Layout::eShaderReadOnlyOptimal, Access::eShaderRead, Stage::eComputeShader, 0},
        {Layout::eTransferDstOptimal, Access::eTransferWrite, Stage::eTransfer, 1},
        {Layout::eTransferDstOptimal, Access::eTransferWrite, Stage::eTransfer, 1},
        {Layout::eGeneral, Access::eShaderRead, Stage::eComputeShader, 1},
    };
    for (const Step& step : steps) {
        // A new list for each step, so that the count covers that step alone.
        ImageBarriers barriers;
        image->GetBarriers(barriers, step.layout, step.access, step.stage, std::nullopt);
        ASSERT_EQ(barriers.size(), step.barriers) << vk::to_string(step.layout);
        if (!barriers.empty()) {
            EXPECT_EQ(barriers[0].subresourceRange, (vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}));
            // Submitted before the next step, otherwise the old layout in the following barrier
            // would not match what the device has.
            Run(barriers);
        }
    }
}

// Follows the state from uniform to split and back. While it is uniform, subresource_states is
// empty and one barrier covers all levels and layers; a change to part of the image fills the list
// with an entry per subresource.
TEST_F(ImageTest, OneSubresourceSplitsTheStateUntilTheWholeImageMoves) {
    const auto image = Make(Describe(vk::Format::eR8G8B8A8Unorm, 16, 16, 4, 3));
    ImageBarriers barriers;
    image->GetBarriers(barriers, Layout::eShaderReadOnlyOptimal, Access::eShaderRead, Stage::eFragmentShader,
                       std::nullopt);
    ASSERT_EQ(barriers.size(), 1u);
    EXPECT_EQ(barriers[0].subresourceRange.levelCount, 4u);
    EXPECT_EQ(barriers[0].subresourceRange.layerCount, 3u);
    Run(barriers);

    barriers.clear();
    // The range is a base followed by an extent, each as level then layer: one level from level 2,
    // one layer from layer 0.
    image->GetBarriers(barriers, Layout::eTransferDstOptimal, Access::eTransferWrite, Stage::eTransfer,
                       SubresourceRange{{2, 0}, {1, 1}});
    ASSERT_EQ(barriers.size(), 1u);
    EXPECT_EQ(barriers[0].subresourceRange, (vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 2, 1, 0, 1}));
    EXPECT_EQ(barriers[0].oldLayout, Layout::eShaderReadOnlyOptimal);
    // Four levels of three layers make 12 entries, ordered by level first. Level 2, layer 0 is
    // therefore entry 2 * 3 + 0 = 6, the only one the loop below expects to have left the read
    // layout.
    ASSERT_EQ(image->backing->subresource_states.size(), 12u);
    const Image::State read{Stage::eFragmentShader, Access::eShaderRead, Layout::eShaderReadOnlyOptimal};
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(image->backing->subresource_states[i].layout == read.layout, i != 2 * 3 + 0) << i;
    Run(barriers);

    // Back to the read state: only the written subresource moves, and the state is uniform again.
    barriers.clear();
    // Eleven subresources are already in this state and, being reads, need nothing. Just the one
    // in transfer layout gets a barrier, after which all agree and the list is dropped.
    image->GetBarriers(barriers, read.layout, read.access, read.stage, std::nullopt);
    ASSERT_EQ(barriers.size(), 1u);
    EXPECT_EQ(barriers[0].oldLayout, Layout::eTransferDstOptimal);
    EXPECT_EQ(barriers[0].subresourceRange.baseMipLevel, 2u);
    EXPECT_TRUE(image->backing->subresource_states.empty());
    Run(barriers);

    // A range that covers the whole image is treated as the whole image.
    barriers.clear();
    image->GetBarriers(barriers, Layout::eGeneral, Access::eShaderWrite, Stage::eComputeShader,
                       SubresourceRange{{0, 0}, {4, 3}});
    ASSERT_EQ(barriers.size(), 1u);
    EXPECT_TRUE(image->backing->subresource_states.empty());
    Run(barriers);
}

// Vulkan asks a barrier on a combined depth and stencil image to name both aspects, unless
// separate layouts are enabled, so the image's aspect mask has to carry through to the barrier.
TEST_F(ImageTest, DepthWithStencilBarriersCarryBothAspects) {
    const auto image = Make(DescribeDepth(vk::Format::eD32SfloatS8Uint, true));
    ASSERT_TRUE(image->HasBacking());
    const vk::ImageAspectFlags both = vk::ImageAspectFlagBits::eDepth | vk::ImageAspectFlagBits::eStencil;
    EXPECT_EQ(image->aspect, both);
    EXPECT_TRUE(image->usage & vk::ImageUsageFlagBits::eDepthStencilAttachment);
    EXPECT_FALSE(image->usage & vk::ImageUsageFlagBits::eStorage);
    ImageBarriers barriers;
    image->GetBarriers(barriers, Layout::eDepthStencilAttachmentOptimal, Access::eDepthStencilAttachmentWrite,
                       Stage::eEarlyFragmentTests, std::nullopt);
    ASSERT_EQ(barriers.size(), 1u);
    EXPECT_EQ(barriers[0].subresourceRange.aspectMask, both);
    Run(barriers);

    // A depth-only target has the depth aspect alone.
    EXPECT_EQ(Make(DescribeDepth(vk::Format::eD32Sfloat, false))->aspect,
              vk::ImageAspectFlags{vk::ImageAspectFlagBits::eDepth});
}

// Compares the usage an image asks for with the features of its format. Bits in present must all
// be there and bits in absent must all be missing; anything else is left open.
TEST_F(ImageTest, UsageFollowsWhatTheDeviceGrantsTheFormat) {
    using U = vk::ImageUsageFlagBits;
    struct Case {
        vk::Format format;
        uint32_t props;
        vk::ImageUsageFlags present;
        vk::ImageUsageFlags absent;
    };
    const Case cases[] = {
        {vk::Format::eR8G8B8A8Unorm, 0, U::eStorage | U::eColorAttachment | U::eSampled, {}},
        // Mutable and extended usage let an sRGB image be written through its UNORM twin.
        {vk::Format::eR8G8B8A8Srgb, 0, U::eStorage | U::eColorAttachment, {}},
        {vk::Format::eR32G32B32Sfloat, 0, U::eSampled | U::eTransferDst, {}},
        {vk::Format::eBc1RgbaUnormBlock, VideoCore::BlockCompressed, U::eSampled | U::eTransferDst,
         U::eColorAttachment},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(vk::to_string(c.format));
        ImageInfo info = Describe(c.format, 16, 16);
        // Assigned, not combined, so each image has exactly the properties of its row.
        info.props = c.props;
        const auto image = Make(info);
        ASSERT_TRUE(image->HasBacking());
        EXPECT_EQ(image->usage & c.present, c.present);
        EXPECT_FALSE(image->usage & c.absent);
        // Attachment usage must match the reported feature in both directions: asking without the
        // feature would be invalid, and leaving it out would lose a use the device offers.
        EXPECT_EQ(bool(image->format_features & vk::FormatFeatureFlagBits2::eColorAttachment),
                  bool(image->usage & U::eColorAttachment));
        // Every view the image can give is one the device accepts.
        ImageViewInfo view_info;
        view_info.format = c.format;
        EXPECT_TRUE(image->FindView(view_info, false).handle);
    }
}

// Relies on the device not offering this format for images. FindView still has to return a
// reference, so it gives a view without a handle, which the caller must test before use.
TEST_F(ImageTest, AFormatTheDeviceLacksMakesNoImageAndNullViews) {
    const auto image = Make(Describe(vk::Format::eA2B10G10R10SintPack32, 16, 16));
    EXPECT_FALSE(image->HasBacking());
    ImageViewInfo view_info;
    view_info.format = vk::Format::eA2B10G10R10SintPack32;
    ImageView& first = image->FindView(view_info, false);
    EXPECT_FALSE(first.handle);
    // A different description would normally mean a new view. Without a backing both requests end
    // at the same null view, and a single slot is taken.
    view_info.base_level = 1;
    EXPECT_EQ(&image->FindView(view_info, false), &first);
    EXPECT_EQ(views.Size(), 1u);
}

// A view is looked up by its description among the ids of the current backing, so equal requests
// share a slot within an image but never across two images.
TEST_F(ImageTest, EqualDescriptionsShareAViewPerImage) {
    const auto image = Make(Describe(vk::Format::eR8G8B8A8Unorm, 16, 16, 2));
    const auto other = Make(Describe(vk::Format::eR8G8B8A8Unorm, 16, 16, 2));
    ImageViewInfo level0;
    ImageViewInfo level1;
    level1.base_level = 1;
    image->FindView(level0, false);
    image->FindView(level1, false);
    // Ids are listed in order of creation: entry 0 is the view of level 0 and entry 1 that of
    // level 1.
    const Common::SlotId id0 = image->backing->view_ids[0];
    const Common::SlotId id1 = image->backing->view_ids[1];
    EXPECT_NE(id0, id1);
    EXPECT_TRUE(views[id0].handle);
    EXPECT_EQ(views[id1].info, level1);
    // Found again (the second through the memo after the first search), no new slot.
    EXPECT_EQ(&image->FindView(level1, false), &views[id1]);
    // The remembered position is an index into view_ids. It points at level 1 here, and the
    // request for level 0 two lines on must still succeed although the memo does not fit it.
    EXPECT_EQ(image->backing->last_view, 1u);
    EXPECT_EQ(&image->FindView(level1, false), &views[id1]);
    EXPECT_EQ(&image->FindView(level0, false), &views[id0]);
    EXPECT_EQ(views.Size(), 2u);
    other->FindView(level0, false);
    // The description is the same, but a Vulkan view belongs to one image, so reusing the slot
    // would show the wrong contents.
    EXPECT_NE(other->backing->view_ids[0], id0);
    EXPECT_EQ(views.Size(), 3u);
}

// One view request on one image. For a request that is accepted, format, aspect and usage describe
// the shape to expect; a refused one has no format and leaves the rest at their empty defaults.
struct ViewCase {
    std::string name;
    ImageInfo image;
    ImageViewInfo view;
    std::optional<vk::Format> format;  // none: refused
    vk::ImageAspectFlags aspect{};
    vk::ImageUsageFlags present{};
    vk::ImageUsageFlags absent{};
};

// Defaults to a read-only view of a single 2D layer. Levels and base positions keep the defaults
// of ImageViewInfo, and the cases that need others set them afterwards.
ImageViewInfo ViewOf(vk::Format format, AmdGpu::ImageType type = AmdGpu::ImageType::Color2D, uint32_t layers = 1,
                     bool writable = false) {
    ImageViewInfo info;
    info.format = format;
    info.type = type;
    info.layers = layers;
    info.writable = writable;
    return info;
}

// Each request goes through ChooseViewShape and through FindView, which must agree on whether a
// view is possible. The format of a view may differ from the one requested: reading depth as
// R32Sfloat keeps the depth format and picks the aspect, and writing to sRGB takes the UNORM
// format.
TEST_F(ImageTest, ViewFormatAspectAndUsage) {
    using U = vk::ImageUsageFlagBits;
    using A = vk::ImageAspectFlagBits;
    using T = AmdGpu::ImageType;
    const ImageInfo depth_stencil = DescribeDepth(vk::Format::eD32SfloatS8Uint, true);
    const ImageInfo srgb = Describe(vk::Format::eR8G8B8A8Srgb, 16, 16);
    ImageInfo msaa_array = Describe(vk::Format::eR8G8B8A8Unorm, 16, 16, 1, 2);
    msaa_array.samples = 4;
    // Type, property and depth together make the volume, with four slices that the 2D array cases
    // then address as layers.
    ImageInfo volume = Describe(vk::Format::eR8G8B8A8Unorm, 16, 16);
    volume.type = T::Color3D;
    volume.props |= VideoCore::Volume;
    volume.depth = 4;
    ImageViewInfo volume_levels = ViewOf(vk::Format::eR8G8B8A8Unorm, T::Color2DArray, 4);
    // Slices of a volume can be viewed as layers for one level at a time, so asking for two must
    // be refused.
    volume_levels.levels = 2;
    ImageViewInfo past_end = ViewOf(vk::Format::eR8G8B8A8Unorm);
    // The sRGB image has one layer, number 0, so a view that starts at layer 1 lies wholly
    // outside.
    past_end.base_layer = 1;
    ImageViewInfo backwards = ViewOf(vk::Format::eR8G8B8A8Unorm, T::Color2DArray, 0xFFFFFFFEu);
    // 3 + 0xFFFFFFFE wraps to 1 in 32 bits, which is within the image's two layers. A check of the
    // sum alone would accept the range, so this row needs one that withstands the overflow.
    backwards.base_layer = 3;

    const std::vector<ViewCase> cases = {
        {"depth read as R32Sfloat", depth_stencil, ViewOf(vk::Format::eR32Sfloat), vk::Format::eD32SfloatS8Uint,
         A::eDepth, U::eSampled},
        {"stencil read as R8Uint", depth_stencil, ViewOf(vk::Format::eR8Uint), vk::Format::eD32SfloatS8Uint,
         A::eStencil, U::eSampled},
        {"both aspects", depth_stencil, ViewOf(vk::Format::eD32SfloatS8Uint), vk::Format::eD32SfloatS8Uint,
         A::eDepth | A::eStencil, U::eDepthStencilAttachment},
        {"storage view of sRGB", srgb, ViewOf(vk::Format::eR8G8B8A8Srgb, T::Color2D, 1, true),
         vk::Format::eR8G8B8A8Unorm, A::eColor, U::eStorage},
        {"sampled view of sRGB", srgb, ViewOf(vk::Format::eR8G8B8A8Srgb), vk::Format::eR8G8B8A8Srgb, A::eColor,
         U::eSampled, U::eStorage},
        {"multisampled array", msaa_array, ViewOf(vk::Format::eR8G8B8A8Unorm, T::Color2DMsaaArray, 2),
         vk::Format::eR8G8B8A8Unorm, A::eColor, U::eSampled},
        {"2D array of volume slices", volume, ViewOf(vk::Format::eR8G8B8A8Unorm, T::Color2DArray, 4),
         vk::Format::eR8G8B8A8Unorm, A::eColor, U::eColorAttachment, U::eSampled},
        // No 96-bit format is a storage image here: a storage view of one would bind what the shader cannot write.
        {"storage view without storage", Describe(vk::Format::eR32G32B32Sfloat, 16, 16),
         ViewOf(vk::Format::eR32G32B32Sfloat, T::Color2D, 1, true), std::nullopt},
        {"sampled view without storage", Describe(vk::Format::eR32G32B32Sfloat, 16, 16),
         ViewOf(vk::Format::eR32G32B32Sfloat), vk::Format::eR32G32B32Sfloat, A::eColor, U::eSampled, U::eStorage},
        {"volume of a 2D image", srgb, ViewOf(vk::Format::eR8G8B8A8Srgb, T::Color3D), std::nullopt},
        {"1D view of a 2D image", srgb, ViewOf(vk::Format::eR8G8B8A8Srgb, T::Color1D), std::nullopt},
        {"levels of volume slices", volume, volume_levels, std::nullopt},
        {"layer past the end", srgb, past_end, std::nullopt},
        {"backwards slice range", msaa_array, backwards, std::nullopt},
    };
    for (const ViewCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = Make(c.image);
        ASSERT_TRUE(image->HasBacking());
        const auto shape = VideoCore::ChooseViewShape(instance, c.view, *image);
        ImageView& view = image->FindView(c.view, false);
        // An ASSERT, because the checks further down dereference both optionals. Once they are
        // known to agree, testing shape is enough to skip the refused rows.
        ASSERT_EQ(shape.has_value(), c.format.has_value());
        EXPECT_EQ(bool(view.handle), c.format.has_value());
        if (!shape)
            continue;
        EXPECT_EQ(shape->format, *c.format);
        EXPECT_EQ(shape->aspect, c.aspect);
        EXPECT_EQ(shape->usage & c.present, c.present);
        EXPECT_FALSE(shape->usage & c.absent);
        // No bit may be set in the view that the image lacks, since Vulkan requires a view's usage
        // to be a subset of its image's.
        EXPECT_EQ(shape->usage & ~image->usage, vk::ImageUsageFlags{});
    }
}

// An image can have several backings with different sample counts, each with its own views.
// FindView uses the current backing when its second argument is false; when it is true, it first
// returns to the backing that has the sample count of the description.
TEST_F(ImageTest, MatchingSamplesSwitchesTheBackingFirst) {
    Vulkan::Scheduler scheduler{instance, false};
    Vulkan::Runtime runtime{instance, scheduler};
    ImageInfo info = Describe(vk::Format::eR8G8B8A8Unorm, 16, 16);
    info.samples = 4;
    Image image{instance, &runtime, views, info};
    // Kept to recognise the first backing later. It remains one of the image's backings after the
    // switch to one sample, so the pointer can be compared and read again.
    Image::BackingImage* multisampled = image.backing;
    ASSERT_EQ(multisampled->image.image_ci.samples, vk::SampleCountFlagBits::e4);
    runtime.SetBackingSamples(&image, 1, false);
    ASSERT_NE(image.backing, multisampled);

    const ImageViewInfo view_info;
    ImageView& single = image.FindView(view_info, false);
    // The new backing starts with a list of its own, so this is its first view.
    EXPECT_EQ(image.backing->view_ids.size(), 1u);
    ImageView& matched = image.FindView(view_info, true);
    // The description still says four samples, so the lookup goes back to the original backing and
    // creates its view there. The same view_info therefore yields two different views.
    EXPECT_EQ(image.backing, multisampled);
    EXPECT_NE(&matched, &single);
    EXPECT_EQ(multisampled->view_ids.size(), 1u);
    EXPECT_TRUE(matched.handle);
    // The switch's blit releases its own views once the GPU is done with them.
    scheduler.Finish();
    // Comes after Finish, so the work the operations wait for is complete, and before image,
    // runtime and scheduler go out of scope.
    scheduler.PopPendingOperations();
}

// Makes ten images of ten formats with sizes that all differ, so that the order of the report is
// fixed, then reads the report back from stdout.
TEST_F(ImageTest, MemoryReportListsTheEightLargestFormats) {
    const vk::Format formats[] = {
        vk::Format::eR8G8B8A8Snorm, vk::Format::eR8G8B8A8Uint,  vk::Format::eR8G8B8A8Sint,
        vk::Format::eB8G8R8A8Unorm, vk::Format::eR16G16Unorm,   vk::Format::eR16G16Sfloat,
        vk::Format::eR32Sfloat,     vk::Format::eR32Uint,       vk::Format::eR32Sint,
        vk::Format::eA2B10G10R10UnormPack32,
    };
    // Format i holds i + 1 MiB, more than any other test leaves alive.
    std::vector<std::unique_ptr<Image>> images;
    // Each format has 4 bytes a texel, so 1024 * 256 * 4 is 1 MiB and the height scales it: i = 9
    // gives 10 MiB. Together that is 1 + 2 + ... + 10 = 55 MiB.
    for (size_t i = 0; i < std::size(formats); ++i)
        images.push_back(Make(Describe(formats[i], 1024, 256 * static_cast<uint32_t>(i + 1))));
    testing::internal::CaptureStdout();
    VideoCore::ReportImageMemory();
    // Pushes out what the C library still buffers before the capture is read.
    std::fflush(stdout);
    const std::string report = testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The exact count and total require that no other image is alive at this point.
    EXPECT_EQ(report.rfind("VRAM:   host images alive 10, 55 MiB; largest formats:", 0), 0u) << report;
    size_t last = 0;
    // Runs i from 9 down to 2, the eight largest formats. Each entry must be found after the one
    // before it, which proves the descending order.
    for (size_t i = std::size(formats); i-- > 2;) {
        const std::string entry = fmt::format(" {} x1 {} MiB", vk::to_string(formats[i]), i + 1);
        const size_t at = report.find(entry);
        ASSERT_NE(at, std::string::npos) << entry << " in " << report;
        EXPECT_GT(at, last) << entry;
        last = at;
    }
    // At 2 MiB this is the ninth largest format, the first to be cut from the list.
    EXPECT_EQ(report.find(vk::to_string(formats[1])), std::string::npos) << report;
    EXPECT_EQ(report.back(), '\n');

    // Formats whose images are gone stay, with nothing counted.
    images.clear();
    testing::internal::CaptureStdout();
    VideoCore::ReportImageMemory();
    std::fflush(stdout);
    const std::string empty = testing::internal::GetCapturedStdout();
    EXPECT_EQ(empty.rfind("VRAM:   host images alive 0, 0 MiB;", 0), 0u) << empty;
    EXPECT_NE(empty.find(" x0 0 MiB"), std::string::npos) << empty;
}

}  // namespace
