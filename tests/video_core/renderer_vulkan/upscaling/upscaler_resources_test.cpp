// The upscaler's resources per context key on lavapipe: FSR 3.1 fails honestly in this build (no SDK), an invalid
// create info names its issues, TAA needs equal sizes, and an unchanged key rebuilds nothing while any change
// rebuilds (the TAA histories only for TAA).
#include <gtest/gtest.h>

#include <string>

#include "tests/video_core/renderer_vulkan/upscaling/test_images.h"
#include "tests/support/device_fixture.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/upscaling/vk_temporal_upscaler_passes.h"
#include "video_core/renderer_vulkan/upscaling/vk_temporal_upscaler_resources.h"

namespace {

using Vulkan::UpscalerResources;
using Key = UpscalerResources::Key;

class UpscalerResourcesDevice : public VkTest::DeviceTest {
protected:
    void SetUp() override {
        VkTest::DeviceTest::SetUp();
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance, false);
        resources = std::make_unique<UpscalerResources>(*instance, *scheduler);
    }
    void TearDown() override {
        resources.reset();
        scheduler.reset();
        VkTest::DeviceTest::TearDown();
    }
    std::pair<bool, std::string> Ensure(const Key& key) {
        ::testing::internal::CaptureStdout();
        const bool ok = resources->Ensure(key);
        return {ok, ::testing::internal::GetCapturedStdout()};
    }
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<UpscalerResources> resources;
};

TEST_F(UpscalerResourcesDevice, Fsr3FailsWithoutTheSdk) {
    EXPECT_EQ(Ensure({128, 72, 192, 108, true, false, false}),
              std::make_pair(false, std::string("Upscaler: FSR 3 context creation failed\n")));
    EXPECT_FALSE(resources->Ready());
    // A create info the wrapper refuses names its issues, lowest bit first.
    EXPECT_EQ(Ensure({192, 108, 128, 72, false, false, false}),
              std::make_pair(false, std::string("Upscaler: create info invalid: output size exceeds maximum\n")));
    EXPECT_EQ(Ensure({0, 72, 128, 72, false, false, false}),
              std::make_pair(false, std::string("Upscaler: create info invalid: zero extent\n")));
}

TEST_F(UpscalerResourcesDevice, TaaNeedsEqualSizesAndRebuildsOnlyOnChange) {
    EXPECT_EQ(Ensure({128, 72, 192, 108, false, false, true}),
              std::make_pair(false, std::string("TAA: remove ZELTOR_RENDER_RES to use native-resolution TAA\n")));
    EXPECT_EQ(Ensure({64, 32, 64, 32, false, false, true}),
              std::make_pair(true, std::string("TAA: context 64x32 -> 64x32 (tonemapped frame), no FSR model\n")));
    ASSERT_TRUE(resources->history[0].image && resources->history[1].image);
    const vk::Image output = resources->output.image;
    resources->reset_history = false;
    EXPECT_EQ(Ensure({64, 32, 64, 32, false, false, true}), std::make_pair(true, std::string()));
    EXPECT_EQ(vk::Image(resources->output.image), output);  // nothing rebuilt
    EXPECT_FALSE(resources->reset_history);
    // The input kind alone changes the key.
    EXPECT_EQ(Ensure({64, 32, 64, 32, true, false, true}),
              std::make_pair(true, std::string("TAA: context 64x32 -> 64x32 (HDR scene color), no FSR model\n")));
    EXPECT_TRUE(resources->reset_history);
    EXPECT_EQ(resources->output.image.image_ci.extent.width, 64u);
    // Another back end frees the histories.
    EXPECT_EQ(Ensure({32, 16, 64, 32, false, true, false}),
              std::make_pair(true, std::string("Upscaler: FSR 4 inputs 32x16 -> 64x32\n")));
    EXPECT_FALSE(resources->history[0].image);
    EXPECT_EQ(resources->motion.image.image_ci.extent.width, 32u);
    EXPECT_EQ(resources->output.image.image_ci.format, vk::Format::eR16G16B16A16Sfloat);
    EXPECT_EQ(resources->reactive.image.image_ci.format, vk::Format::eR8Unorm);
}

}  // namespace

namespace {

// The extra sharpening after the other back ends, in place on the output image through the scratch copy.
TEST_F(UpscalerResourcesDevice, ExtraSharpenOnlyAboveOne) {
    Vulkan::UpscalerPasses passes(instance->GetDevice());
    ASSERT_TRUE(Ensure({32, 16, 64, 32, false, true, false}).first);
    const auto& out = resources->output;
    // The output image takes no transfers in: the picture comes through an unsharpened pass from a source image.
    UpscalerTest::Image source = UpscalerTest::MakeImage(
        *instance, vk::Format::eR32G32B32A32Sfloat, 64, 32,
        vk::ImageUsageFlagBits::eStorage | vk::ImageUsageFlagBits::eTransferDst);
    VkTest::HostBuffer buffer(*instance, 64 * 32 * 16);
    // A flat grey with one bright texel: sharpening darkens its neighbours.
    auto* texels = reinterpret_cast<float*>(buffer.Data());
    for (int i = 0; i < 64 * 32 * 4; ++i)
        texels[i] = (i % 4 == 3) ? 1.0f : 0.375f;
    texels[4 * (10 * 64 + 10) + 1] = 0.75f;
    {
        const vk::CommandBuffer cmd = scheduler->CommandBuffer();
        UpscalerTest::ToGeneral(cmd, source.image, vk::ImageAspectFlagBits::eColor, vk::ImageLayout::eUndefined);
        cmd.copyBufferToImage(buffer.Handle(), source.image, vk::ImageLayout::eGeneral,
                              vk::BufferImageCopy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {}, {64, 32, 1}});
        UpscalerTest::ToGeneral(cmd, source.image);
        scheduler->Finish();
    }
    struct Case {
        float sharpness;
        bool recorded;
    };
    for (const Case c : {Case{0.3f, false}, Case{1.0f, false}, Case{1.5f, true}, Case{2.7f, true}}) {
        const vk::CommandBuffer cmd = scheduler->CommandBuffer();
        UpscalerTest::ToGeneral(cmd, out.image, vk::ImageAspectFlagBits::eColor, vk::ImageLayout::eUndefined);
        passes.RecordSharpen(cmd, source.view, out.view, false, 64, 32, 0.0f);
        UpscalerTest::ToGeneral(cmd, out.image);
        const vk::BufferImageCopy copy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {}, {64, 32, 1}};
        EXPECT_EQ(resources->ExtraSharpen(cmd, passes, out.image, out.view, 64, 32, true, c.sharpness), c.recorded)
            << c.sharpness;
        UpscalerTest::ToGeneral(cmd, out.image);
        VkTest::HostBuffer readback(*instance, 64 * 32 * 8);
        cmd.copyImageToBuffer(out.image, vk::ImageLayout::eGeneral, readback.Handle(), copy);
        scheduler->Finish();
        const auto* got = reinterpret_cast<const uint16_t*>(readback.Data());
        const uint16_t neighbour = got[4 * (10 * 64 + 11) + 1];
        if (c.recorded)
            EXPECT_LT(neighbour, 0x3600) << c.sharpness;  // darker than 0.375
        else
            EXPECT_EQ(neighbour, 0x3600) << c.sharpness;
    }
    EXPECT_FALSE(resources->ExtraSharpen(scheduler->CommandBuffer(), passes, out.image, out.view, 64, 32, false, 1.5f));
    scheduler->Finish();
    UpscalerTest::DestroyImage(*instance, source);
}

}  // namespace

namespace {

TEST_F(UpscalerResourcesDevice, ViewCacheReplacesTheLeastRecentlyUsed) {
    std::vector<UpscalerTest::Image> images;
    for (int i = 0; i < 8; ++i)
        images.push_back(UpscalerTest::MakeImage(*instance, vk::Format::eR16G16B16A16Sfloat, 8, 8,
                                                 vk::ImageUsageFlagBits::eSampled));
    {
        Vulkan::ViewCache cache(instance->GetDevice(), *scheduler);
        const auto get = [&](int i, uint64_t uid = 1) {
            return cache.Get(images[i].image, uid, vk::Format::eR16G16B16A16Sfloat, vk::ImageAspectFlagBits::eColor);
        };
        std::vector<vk::ImageView> first;
        for (int i = 0; i < 6; ++i)
            first.push_back(get(i));
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(get(i), first[i]) << i;  // hits; image 0 is now the least recently used
        EXPECT_EQ(get(2), first[2]);
        const vk::ImageView seventh = get(6);  // replaces image 0's view
        EXPECT_NE(seventh, first[0]);
        EXPECT_EQ(get(1), first[1]);
        EXPECT_EQ(get(6), seventh);
        EXPECT_NE(get(0), first[0]);  // made again, replacing image 3's (now the oldest)
        EXPECT_EQ(get(2), first[2]);
        EXPECT_NE(get(3), first[3]);
        // The same handle with another identity is another image.
        EXPECT_NE(get(2, 2), first[2]);
        scheduler->Finish();
        scheduler->PopPendingOperations();
    }
    for (auto& image : images)
        UpscalerTest::DestroyImage(*instance, image);
}

}  // namespace
