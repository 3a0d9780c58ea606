// The post-processing pass drawn on lavapipe into a float target and read back: the sRGB-style encoding with the
// game's gamma, the decoding of sRGB input, HDR pass-through and alpha, and the pass that makes a frame opaque.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "common/switches.h"
#include "tests/video_core/renderer_vulkan/presentation/test_image.h"
#include "tests/support/device_fixture.h"
#include "video_core/renderer_vulkan/presentation/host_passes/host_label.h"
#include "video_core/renderer_vulkan/presentation/host_passes/pp_pass.h"
#include "video_core/renderer_vulkan/presentation/vk_presenter.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_settings.h"

namespace {

// Draws one texel at a time through the post-processing pass on a real Vulkan device and compares
// the output with known values. The fixture's Run records everything into one command buffer:
// clear the input, render, optionally make the result opaque, copy to a host buffer, then wait for
// the GPU. The tests differ only in texel, settings and tolerance. Both images hold 32-bit floats,
// so results are not rounded to 8-bit steps of about 0.004, which would swamp tolerances of 1e-4.
constexpr vk::Format kFormat = vk::Format::eR32G32B32A32Sfloat;
constexpr uint32_t kWidth = 1;

class PostProcessingPass : public VkTest::DeviceTest {
protected:
    // Draws one input texel (cleared to `texel`) through the pass, with `then_opaque` makes the result opaque, and
    // returns the output texel.
    std::array<float, 4> Run(const std::array<float, 4>& texel,
                             const Vulkan::HostPasses::PostProcessingPass::Settings& settings,
                             bool then_opaque = false) {
        Vulkan::Scheduler scheduler(*instance, false);
        Vulkan::HostPasses::PostProcessingPass pass;
        pass.Create(instance->GetDevice(), kFormat);
        const VkTest::TestImage input(*instance, kFormat, kWidth, 1,
                                      vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eTransferDst);
        const VkTest::TestImage output(*instance, kFormat, kWidth, 1,
                                       vk::ImageUsageFlagBits::eColorAttachment | vk::ImageUsageFlagBits::eTransferSrc);
        // One texel of four 32-bit floats takes 16 bytes.
        VkTest::HostBuffer readback(*instance, 16);
        Vulkan::Frame frame{};
        frame.width = kWidth;
        frame.height = 1;
        frame.image = output.image;
        frame.image_view = output.view;

        const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
        VkTest::FullBarrier(cmdbuf, input.image, vk::ImageLayout::eUndefined, vk::ImageLayout::eTransferDstOptimal);
        cmdbuf.clearColorImage(input.image, vk::ImageLayout::eTransferDstOptimal, vk::ClearColorValue{texel},
                               VkTest::kColorRange);
        VkTest::FullBarrier(cmdbuf, input.image, vk::ImageLayout::eTransferDstOptimal,
                            vk::ImageLayout::eShaderReadOnlyOptimal);
        // Undefined as the old layout discards the contents, which is fine here because nothing
        // has been drawn yet.
        VkTest::FullBarrier(cmdbuf, output.image, vk::ImageLayout::eUndefined,
                            vk::ImageLayout::eColorAttachmentOptimal);
        pass.Render(cmdbuf, input.view, frame, settings);
        if (then_opaque) {
            // Render leaves the image in the general layout, while MakeOpaque draws to it as a
            // colour attachment. The old layout must be named here: undefined would allow the
            // colour just drawn to be lost.
            VkTest::FullBarrier(cmdbuf, output.image, vk::ImageLayout::eGeneral,
                                vk::ImageLayout::eColorAttachmentOptimal);
            pass.MakeOpaque(cmdbuf, frame);
        }
        // The old layout is the same on both paths, since MakeOpaque also leaves the image in the
        // general layout.
        VkTest::FullBarrier(cmdbuf, output.image, vk::ImageLayout::eGeneral, vk::ImageLayout::eTransferSrcOptimal);
        const vk::BufferImageCopy copy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {0, 0, 0}, {kWidth, 1, 1}};
        cmdbuf.copyImageToBuffer(output.image, vk::ImageLayout::eTransferSrcOptimal, readback.Handle(), copy);
        // Waits for the GPU, so that the buffer holds the texel before it is read and the pass is
        // idle before it is destroyed.
        scheduler.Finish();

        std::array<float, 4> result{};
        for (size_t i = 0; i < result.size(); ++i) {
            // The buffer is read as 32-bit words; copying the bits keeps the exact float, where a
            // cast would convert the number.
            const uint32_t word = readback.Word(i);
            std::memcpy(&result[i], &word, 4);
        }
        pass.Destroy(instance->GetDevice());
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
    // The exponent is 1 / (3.4 - gamma). Gamma 1 gives the usual 1 / 2.4, so 0.5 becomes 1.055 *
    // 0.5^(1/2.4) - 0.055 = 0.7354; gamma 2 gives 1 / 1.4 and 0.5880. In the linear part 0.002 *
    // 12.92 = 0.02584. The HDR row sets gamma 2 and sRGB input as well, and its zero tolerance
    // demands that neither has an effect.
    const Case cases[] = {
        {"sRGB curve", {0.5f, 0.002f, 0.0f, 0.25f}, 1.0f, 0, 0, {0.7354f, 0.02584f, 0.0f, 0.25f}, 2e-4f},
        {"gamma 2", {0.5f, 1.0f, 0.0f, 1.0f}, 2.0f, 0, 0, {0.5880f, 1.0f, 0.0f, 1.0f}, 2e-4f},
        // Above the encoding's linear part (0.0031308) and below the decoding's threshold (0.04045).
        {"the curve between the two thresholds", {0.01f, 0.02f, 0.04f, 1.0f}, 1.0f, 0, 0,
         {0.09985f, 0.15170f, 0.22092f, 1.0f}, 2e-4f},
        {"decode then encode", {0.3f, 0.8f, 0.02f, 0.5f}, 1.0f, 0, 1, {0.3f, 0.8f, 0.02f, 0.5f}, 1e-4f},
        {"HDR passes unchanged", {0.3f, 0.8f, 0.02f, 0.5f}, 2.0f, 1, 1, {0.3f, 0.8f, 0.02f, 0.5f}, 0.0f},
    };
    for (const Case& c : cases) {
        const auto out = Run(c.input, {c.gamma, c.hdr, c.srgb_input});
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(out[i], c.expected[i], c.tolerance) << c.name << " channel " << i;
    }
}

// A frame made opaque keeps its colour and reads alpha 1.
TEST_F(PostProcessingPass, MakeOpaqueSetsAlphaAlone) {
    const std::array<float, 4> expected{0.3f, 0.8f, 0.02f, 1.0f};
    // With sRGB input and gamma 1 the decoding and encoding cancel out, so the colour should
    // return as it went in and only alpha moves, from 0.25 to 1.
    const auto out = Run({0.3f, 0.8f, 0.02f, 0.25f}, {1.0f, 0, 1}, true);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(out[i], expected[i], 1e-4f) << "channel " << i;
}

// With ZELTOR_VK_MARKERS on, the pass is labelled for GPU debuggers and draws the same (the fixture fails on any
// validation report).
TEST_F(PostProcessingPass, MarkersLabelThePassWithoutChangingIt) {
    setenv("ZELTOR_VK_MARKERS", "1", 1);
    Common::RereadSwitches();
    if (!EmulatorSettingsImpl::IsVkHostMarkersEnabled())
        GTEST_SKIP() << "the switch was read earlier in this process";
    {
        // The label is declared after the scheduler, so it closes before the scheduler that owns
        // its command buffer goes away.
        Vulkan::Scheduler scheduler(*instance, false);
        const Vulkan::HostPasses::HostLabel label{scheduler.CommandBuffer(), "test"};
        EXPECT_TRUE(label.IsOpen());
    }
    const auto out = Run({0.5f, 0.002f, 0.0f, 0.25f}, {1.0f, 0, 0});
    EXPECT_NEAR(out[0], 0.7354f, 2e-4f);
    EXPECT_NEAR(out[1], 0.02584f, 2e-4f);
}

}  // namespace
