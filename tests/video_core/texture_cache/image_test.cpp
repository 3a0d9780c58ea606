#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/slot_vector.h"
#include "tests/vulkan/vulkan_test_env.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/texture_cache/image.h"

namespace {

using VideoCore::Image;
using VideoCore::ImageBarriers;
using VideoCore::ImageInfo;
using VideoCore::ImageView;
using VideoCore::ImageViewInfo;
using VideoCore::SubresourceRange;
using Layout = vk::ImageLayout;
using Access = vk::AccessFlagBits2;
using Stage = vk::PipelineStageFlagBits2;

ImageInfo Describe(vk::Format format, uint32_t width, uint32_t height, uint32_t levels = 1, uint32_t layers = 1) {
    ImageInfo info;
    info.format = format;
    info.type = AmdGpu::ImageType::Color2D;
    info.width = width;
    info.height = height;
    info.pitch = width;
    info.levels = levels;
    info.layers = layers;
    info.bits_per_block = 32;
    info.guest_address = 0x1000000;
    info.UpdateSize();
    return info;
}

ImageInfo DescribeDepth(vk::Format format, bool stencil) {
    ImageInfo info = Describe(format, 16, 16);
    info.props |= VideoCore::Depth | (stencil ? VideoCore::Stencil : 0u);
    return info;
}

class ImageTest : public ::testing::Test {
protected:
    // Records the barriers and runs them, so that the layer checks every old layout against the image's real one.
    void Run(const ImageBarriers& barriers) {
        const vk::Device device = instance.GetDevice();
        const auto [pool_result, pool] = device.createCommandPoolUnique(
            {vk::CommandPoolCreateFlagBits::eTransient, instance.GetQueueFamilyIndex()});
        ASSERT_EQ(pool_result, vk::Result::eSuccess);
        auto [alloc_result, buffers] = device.allocateCommandBuffers({*pool, vk::CommandBufferLevel::ePrimary, 1});
        ASSERT_EQ(alloc_result, vk::Result::eSuccess);
        const vk::CommandBuffer cmd = buffers[0];
        ASSERT_EQ(cmd.begin({vk::CommandBufferUsageFlagBits::eOneTimeSubmit}), vk::Result::eSuccess);
        cmd.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barriers});
        ASSERT_EQ(cmd.end(), vk::Result::eSuccess);
        const vk::SubmitInfo submit{{}, {}, cmd};
        ASSERT_EQ(instance.GetGraphicsQueue().submit(submit), vk::Result::eSuccess);
        ASSERT_EQ(instance.GetGraphicsQueue().waitIdle(), vk::Result::eSuccess);
    }

    std::unique_ptr<Image> Make(const ImageInfo& info) {
        return std::make_unique<Image>(instance, nullptr, views, info);
    }

    Vulkan::Instance& instance = vulkan_test::TestInstance();
    Common::SlotVector<ImageView> views{4};
};

TEST_F(ImageTest, NewImageNeedsARefreshAndHasOneUniformBacking) {
    const auto image = Make(Describe(vk::Format::eR8G8B8A8Unorm, 32, 16, 2));
    ASSERT_TRUE(image->HasBacking());
    EXPECT_EQ(image->flags, 0x7u);
    EXPECT_EQ(image->backing_images.size(), 1u);
    EXPECT_EQ(image->backing, &image->backing_images.front());
    EXPECT_EQ(image->backing->state, Image::State{});
    EXPECT_EQ(image->mip_hashes.size(), 2u);
    EXPECT_EQ(image->guest_end - image->guest_begin, image->info.guest_size);
    EXPECT_EQ(image->aspect, vk::ImageAspectFlags{vk::ImageAspectFlagBits::eColor});
    const auto other = Make(Describe(vk::Format::eR8G8B8A8Unorm, 8, 8));
    EXPECT_EQ(other->uid, image->uid + 1);
}

TEST_F(ImageTest, UndefinedFormatMakesNoVulkanImage) {
    const uint64_t before = Image::global_image_uid.load();
    const auto image = Make(Describe(vk::Format::eUndefined, 8, 8));
    EXPECT_FALSE(image->HasBacking());
    EXPECT_EQ(image->uid, 0u);
    EXPECT_EQ(Image::global_image_uid.load(), before);
}

TEST_F(ImageTest, RepeatedReadsNeedOneBarrierRepeatedWritesEach) {
    const auto image = Make(Describe(vk::Format::eR8G8B8A8Unorm, 16, 16));
    struct Step {
        Layout layout;
        vk::AccessFlags2 access;
        vk::PipelineStageFlags2 stage;
        size_t barriers;
    };
    const Step steps[] = {
        {Layout::eShaderReadOnlyOptimal, Access::eShaderRead, Stage::eFragmentShader, 1},
        {Layout::eShaderReadOnlyOptimal, Access::eShaderRead, Stage::eComputeShader, 0},
        {Layout::eTransferDstOptimal, Access::eTransferWrite, Stage::eTransfer, 1},
        {Layout::eTransferDstOptimal, Access::eTransferWrite, Stage::eTransfer, 1},
        {Layout::eGeneral, Access::eShaderRead, Stage::eComputeShader, 1},
    };
    for (const Step& step : steps) {
        ImageBarriers barriers;
        image->GetBarriers(barriers, step.layout, step.access, step.stage, std::nullopt);
        ASSERT_EQ(barriers.size(), step.barriers) << vk::to_string(step.layout);
        if (!barriers.empty()) {
            EXPECT_EQ(barriers[0].subresourceRange, (vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1}));
            Run(barriers);
        }
    }
}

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
    image->GetBarriers(barriers, Layout::eTransferDstOptimal, Access::eTransferWrite, Stage::eTransfer,
                       SubresourceRange{{2, 0}, {1, 1}});
    ASSERT_EQ(barriers.size(), 1u);
    EXPECT_EQ(barriers[0].subresourceRange, (vk::ImageSubresourceRange{vk::ImageAspectFlagBits::eColor, 2, 1, 0, 1}));
    EXPECT_EQ(barriers[0].oldLayout, Layout::eShaderReadOnlyOptimal);
    ASSERT_EQ(image->backing->subresource_states.size(), 12u);
    const Image::State read{Stage::eFragmentShader, Access::eShaderRead, Layout::eShaderReadOnlyOptimal};
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(image->backing->subresource_states[i].layout == read.layout, i != 2 * 3 + 0) << i;
    Run(barriers);

    // Back to the read state: only the written subresource moves, and the state is uniform again.
    barriers.clear();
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

}  // namespace
