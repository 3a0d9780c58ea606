// The post-processing pass drawn on lavapipe into a float target and read back: the sRGB-style encoding with the
// game's gamma, the decoding of sRGB input, HDR pass-through and alpha.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "tests/vulkan_scheduler/device_fixture.h"
#include "video_core/renderer_vulkan/host_passes/host_label.h"
#include "video_core/renderer_vulkan/host_passes/pp_pass.h"
#include "video_core/renderer_vulkan/vk_presenter.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_settings.h"

namespace {

// Draws one texel through the post-processing pass and checks the texel that comes out. A run
// clears an input image to the wanted colour, has the pass draw it into an output image, copies
// that to a host buffer and reads the floats once the scheduler has finished. Both images are
// 32-bit float, so results are not rounded to 8 bits and can be held to tolerances near 1e-4. The
// scheduler, the pass and the images are built afresh for each run, so cases do not share them.
constexpr vk::Format kFormat = vk::Format::eR32G32B32A32Sfloat;
constexpr vk::ImageSubresourceRange kRange{vk::ImageAspectFlagBits::eColor, 0, 1, 0, 1};
constexpr uint32_t kWidth = 1;

// Plain handles without a destructor: what MakeImage returns has to go through Destroy, after the
// GPU is done with it.
struct TestImage {
    vk::Image image;
    vk::ImageView view;
    VmaAllocation allocation = nullptr;
};

TestImage MakeImage(const Vulkan::Instance& instance, vk::ImageUsageFlags usage) {
    vk::ImageCreateInfo info{};
    info.imageType = vk::ImageType::e2D;
    info.format = kFormat;
    info.extent = vk::Extent3D{kWidth, 1, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = vk::SampleCountFlagBits::e1;
    info.usage = usage;
    const VmaAllocationCreateInfo alloc{.usage = VMA_MEMORY_USAGE_AUTO_PREFER_DEVICE};
    TestImage result;
    VkImage raw = VK_NULL_HANDLE;
    // VMA takes the C struct; vk::ImageCreateInfo converts to it by reference, so raw_info is a
    // view of info and not a copy.
    const VkImageCreateInfo& raw_info = info;
    EXPECT_EQ(vmaCreateImage(instance.GetAllocator(), &raw_info, &alloc, &raw, &result.allocation, nullptr),
              VK_SUCCESS);
    result.image = raw;
    result.view = instance.GetDevice()
                      .createImageView({{}, result.image, vk::ImageViewType::e2D, kFormat, {}, kRange})
                      .value;
    return result;
}

void Destroy(const Vulkan::Instance& instance, TestImage& image) {
    instance.GetDevice().destroyImageView(image.view);
    vmaDestroyImage(instance.GetAllocator(), static_cast<VkImage>(image.image), image.allocation);
}

// Waits for all earlier work and makes its writes visible to all later work. That is coarser than
// a single transition needs, but one helper then serves every layout change here. The queue
// families are ignored, so ownership does not move.
void Barrier(vk::CommandBuffer cmdbuf, vk::Image image, vk::ImageLayout from, vk::ImageLayout to) {
    const vk::ImageMemoryBarrier2 barrier{vk::PipelineStageFlagBits2::eAllCommands,
                                          vk::AccessFlagBits2::eMemoryWrite | vk::AccessFlagBits2::eMemoryRead,
                                          vk::PipelineStageFlagBits2::eAllCommands,
                                          vk::AccessFlagBits2::eMemoryWrite | vk::AccessFlagBits2::eMemoryRead,
                                          from,
                                          to,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          VK_QUEUE_FAMILY_IGNORED,
                                          image,
                                          kRange};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, 0, nullptr, 0, nullptr, 1, &barrier});
}

class PostProcessingPass : public VkTest::DeviceTest {
protected:
    // Draws one input texel (cleared to `texel`) through the pass and returns the output texel.
    std::array<float, 4> Run(const std::array<float, 4>& texel,
                             const Vulkan::HostPasses::PostProcessingPass::Settings& settings) {
        Vulkan::Scheduler scheduler(*instance, false);
        Vulkan::HostPasses::PostProcessingPass pass;
        pass.Create(instance->GetDevice(), kFormat);
        TestImage input = MakeImage(*instance, vk::ImageUsageFlagBits::eSampled |
                                                   vk::ImageUsageFlagBits::eTransferDst);
        TestImage output = MakeImage(*instance, vk::ImageUsageFlagBits::eColorAttachment |
                                                    vk::ImageUsageFlagBits::eTransferSrc);
        VkTest::HostBuffer readback(*instance, 16);
        Vulkan::Frame frame{};
        frame.width = kWidth;
        frame.height = 1;
        // The frame borrows these handles; output still owns them and is destroyed below.
        frame.image = output.image;
        frame.image_view = output.view;

        const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
        Barrier(cmdbuf, input.image, vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal);
        cmdbuf.clearColorImage(input.image, vk::ImageLayout::eTransferDstOptimal, vk::ClearColorValue{texel}, kRange);
        Barrier(cmdbuf, input.image, vk::ImageLayout::eTransferDstOptimal, vk::ImageLayout::eShaderReadOnlyOptimal);
        Barrier(cmdbuf, output.image, vk::ImageLayout::eUndefined, vk::ImageLayout::eColorAttachmentOptimal);
        pass.Render(cmdbuf, input.view, frame, settings);
        // The old layout is eGeneral, not the eColorAttachmentOptimal set before the draw: the
        // pass is relied on to leave the image in eGeneral. If its final layout changes, this line
        // must follow.
        Barrier(cmdbuf, output.image, vk::ImageLayout::eGeneral, vk::ImageLayout::eTransferSrcOptimal);
        const vk::BufferImageCopy copy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {kWidth, 1, 1}};
        cmdbuf.copyImageToBuffer(output.image, vk::ImageLayout::eTransferSrcOptimal, readback.Handle(), copy);
        // The readback and the destroys below need the GPU work to be complete, so none of them
        // may move above this call.
        scheduler.Finish();

        std::array<float, 4> result{};
        for (size_t i = 0; i < result.size(); ++i) {
            const uint32_t word = readback.Word(i);
            // Word gives raw bits, so they are copied and not converted: 0x3F000000 becomes 0.5.
            std::memcpy(&result[i], &word, 4);
        }
        pass.Destroy(instance->GetDevice());
        Destroy(*instance, input);
        Destroy(*instance, output);
        return result;
    }
};

TEST_F(PostProcessingPass, ConvertsColour) {
    struct Case {
        const char* name;
        std::array<float, 4> input;
        float gamma;
        uint32_t hdr, srgb_input;
        std::array<float, 4> expected;
        float tolerance;
    };
    // With gamma 1, 0.5 encodes to 1.055 * 0.5^(1/2.4) - 0.055 = 0.7354, while 0.002 lies on the
    // linear foot: 0.002 * 12.92 = 0.02584. The gamma 2 value fits an exponent of 1/1.4: 1.055 *
    // 0.5^(1/1.4) - 0.055 = 0.5880. Alpha keeps its value in every row. The HDR row sets gamma and
    // srgb_input as well, to show that hdr overrides both, and its zero tolerance asks for exact
    // equality.
    const Case cases[] = {
        {"sRGB curve", {0.5f, 0.002f, 0.0f, 0.25f}, 1.0f, 0, 0, {0.7354f, 0.02584f, 0.0f, 0.25f}, 2e-4f},
        {"gamma 2", {0.5f, 1.0f, 0.0f, 1.0f}, 2.0f, 0, 0, {0.5880f, 1.0f, 0.0f, 1.0f}, 2e-4f},
        {"decode then encode", {0.3f, 0.8f, 0.02f, 0.5f}, 1.0f, 0, 1, {0.3f, 0.8f, 0.02f, 0.5f}, 1e-4f},
        {"HDR passes unchanged", {0.3f, 0.8f, 0.02f, 0.5f}, 2.0f, 1, 1, {0.3f, 0.8f, 0.02f, 0.5f}, 0.0f},
    };
    for (const Case& c : cases) {
        const auto out = Run(c.input, {c.gamma, c.hdr, c.srgb_input});
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(out[i], c.expected[i], c.tolerance) << c.name << " channel " << i;
    }
}

// With ZELTOR_VK_MARKERS on, the pass is labelled for GPU debuggers and draws the same (the fixture fails on any
// validation report).
TEST_F(PostProcessingPass, MarkersLabelThePassWithoutChangingIt) {
    setenv("ZELTOR_VK_MARKERS", "1", 1);
    if (!EmulatorSettingsImpl::IsVkHostMarkersEnabled())
        GTEST_SKIP() << "the switch was read earlier in this process";
    {
        // The label is declared after the scheduler and so closes before it, while the scheduler
        // still exists.
        Vulkan::Scheduler scheduler(*instance, false);
        const Vulkan::HostPasses::HostLabel label{scheduler.CommandBuffer(), "test"};
        EXPECT_TRUE(label.IsOpen());
    }
    const auto out = Run({0.5f, 0.002f, 0.0f, 0.25f}, {1.0f, 0, 0});
    EXPECT_NEAR(out[0], 0.7354f, 2e-4f);
    EXPECT_NEAR(out[1], 0.02584f, 2e-4f);
}

}  // namespace
