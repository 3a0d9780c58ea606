// The upscaler's resources per context key on lavapipe: FSR 3.1 fails honestly in this build (no SDK), an invalid
// create info names its issues, TAA needs equal sizes, and an unchanged key rebuilds nothing while any change
// rebuilds (the TAA histories only for TAA).
#include <gtest/gtest.h>

#include <string>

#include "tests/vulkan_scheduler/device_fixture.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler_resources.h"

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
