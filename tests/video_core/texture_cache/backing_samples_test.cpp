/*
 * Switches live GPU images between sample counts through the runtime's SetBackingSamples and
 * checks which backing ends up active, what its texels hold and what state it is tracked in. The
 * fixture keeps one scheduler, with the runtime and a texel accessor built on it, and each test
 * makes its images from them. Fill and ReadActive work on whichever backing is active at the time
 * of the call, so the same two helpers serve the single-sample and the multisampled side of a
 * switch. Fill writes outside the runtime and so has to record the resulting state on the backing
 * before the next switch or read.
 */
#include <memory>

#include <gtest/gtest.h>

#include "common/slot_vector.h"
#include "tests/video_core/texture_cache/image_description.h"
#include "tests/video_core/texture_cache/sample_access.h"
#include "tests/support/vulkan_test_env.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/copy_engine/vk_runtime.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/texture_cache/blit_helper.h"
#include "video_core/texture_cache/image.h"

namespace {

using VideoCore::Image;
using VideoCore::ImageInfo;
using VkTest::ImageRef;
using VkTest::Texel;
using Layout = vk::ImageLayout;

ImageInfo Describe(uint32_t width, uint32_t height, uint32_t levels = 1) {
    return TextureCacheTest::Describe(vk::Format::eR8G8B8A8Unorm, width, height, levels);
}

class BackingSamples : public testing::Test {
protected:
    void SetUp() override {
        // The scheduler has to exist first, since the runtime and the accessor are both
        // constructed on a reference to it; TearDown resets them in the reverse order.
        scheduler = std::make_unique<Vulkan::Scheduler>(instance, true);
        runtime = std::make_unique<Vulkan::Runtime>(instance, *scheduler);
        access = std::make_unique<VkTest::SampleAccess>(instance, *scheduler);
    }
    void TearDown() override {
        scheduler->Finish();
        access.reset();
        runtime.reset();
        scheduler.reset();
    }

    // The caller owns the image, so one held in a test's local variable is destroyed when the body
    // ends, before TearDown resets the runtime it was made with.
    std::unique_ptr<Image> Make(const ImageInfo& info) {
        return std::make_unique<Image>(instance, runtime.get(), views, info);
    }
    // The sample count comes from the create info of the active backing, not from the count a test
    // asked for. The cast works because a Vulkan sample flag has the value of its count: e4 is 4.
    static ImageRef Active(const Image& image) {
        const auto& ci = image.backing->image.image_ci;
        return {image.backing->image.image, ci.format, ci.extent.width, ci.extent.height,
                static_cast<uint32_t>(ci.samples)};
    }
    // Fills the active backing through the test's own shader and tells the image's state where it left it.
    void Fill(Image& image, const std::vector<Texel>& texels) {
        access->Write(Active(image), texels, Layout::eShaderReadOnlyOptimal);
        // ReadActive passes this tracked layout to the accessor, so it must name the layout Write
        // just left the image in.
        image.backing->state = {vk::PipelineStageFlagBits2::eFragmentShader, vk::AccessFlagBits2::eShaderRead,
                                Layout::eShaderReadOnlyOptimal};
    }
    std::vector<Texel> ReadActive(const Image& image) { return access->Read(Active(image), image.backing->state.layout); }

    Vulkan::Instance& instance = vulkan_test::TestInstance();
    Common::SlotVector<VideoCore::ImageView> views{4};
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<VkTest::SampleAccess> access;
};

// Channels are whole multiples of 1/255, the steps of an 8-bit unorm format. Red repeats only
// after 256 texels, so the 32 and 128 texels used here all differ. With seed 7, texel 0 has red 7
// and green 7, texel 1 red 8 and green 10.
std::vector<Texel> Distinct(uint32_t count, uint32_t seed) {
    std::vector<Texel> texels(count);
    for (uint32_t i = 0; i < count; ++i)
        texels[i] = VkTest::FloatTexel(float((i + seed) % 256) / 255.0f, float((i * 3 + seed) % 256) / 255.0f,
                                       0.0f, 1.0f);
    return texels;
}

// This device has 1 and 4 samples: a request of 8 is served by 4 samples and one of 2 by 1, as the backing and the
// blit pipeline both really have them.
TEST_F(BackingSamples, OneToFourAndBackKeepsContents) {
    constexpr uint32_t w = 8;
    constexpr uint32_t h = 4;
    const auto image = Make(Describe(w, h));
    ASSERT_TRUE(image->HasBacking());
    Image::BackingImage* single = image->backing;
    Fill(*image, Distinct(w * h, 0));
    // Later comparisons use what the image really stored, not the floats written, so they can be
    // exact.
    const std::vector<Texel> source = ReadActive(*image);

    runtime->SetBackingSamples(image.get(), 8, true);
    ASSERT_EQ(image->backing_images.size(), 2u);
    EXPECT_EQ(image->backing->image.image_ci.samples, vk::SampleCountFlagBits::e4);
    const std::vector<Texel> spread = ReadActive(*image);
    // Samples of one pixel lie next to each other: pixel 3, sample 2 is entry 14, and must equal
    // source[3].
    for (uint32_t p = 0; p < w * h; ++p)
        for (uint32_t s = 0; s < 4; ++s)
            ASSERT_EQ(spread[p * 4 + s], source[p]) << "pixel " << p << " sample " << s;

    // Distinct samples, so that the way back shows which one it keeps.
    Fill(*image, Distinct(w * h * 4, 7));
    const std::vector<Texel> samples = ReadActive(*image);
    runtime->SetBackingSamples(image.get(), 2, true);
    EXPECT_EQ(image->backing, single) << "the first backing is reused";
    EXPECT_EQ(image->backing_images.size(), 2u);
    const std::vector<Texel> back = ReadActive(*image);
    // Sample 0 is kept and nothing is averaged: pixel 5 must equal samples[20], whose red is
    // 27/255, where a mean of its four samples would give 28.5/255.
    for (uint32_t p = 0; p < w * h; ++p)
        ASSERT_EQ(back[p], samples[p * 4]) << "pixel " << p;
    // One pipeline for 1 to 4 and one for 4 to 1.
    EXPECT_EQ(runtime->GetBlitHelper().NumCopyPipelines(), 2u);
}

TEST_F(BackingSamples, SwitchesWithoutCopyOrWithoutChange) {
    // The binding helper is joined on every call, also when nothing else happens.
    static int hook_calls = 0;
    // The static's initialiser runs once per process, so a repeated run of the test would
    // otherwise start from the old count. It is static so that the hook, a lambda without
    // captures, can reach it.
    hook_calls = 0;
    runtime->access_hook = [](void*) { ++hook_calls; };
    // An image of undefined format gets no backing, and the switch must not create one for it.
    ImageInfo undefined = Describe(8, 8);
    undefined.format = vk::Format::eUndefined;
    const auto without_backing = Make(undefined);
    runtime->SetBackingSamples(without_backing.get(), 4, true);
    EXPECT_TRUE(without_backing->backing_images.empty());

    const auto image = Make(Describe(8, 8));
    Image::BackingImage* single = image->backing;
    const Image::State initial = single->state;
    // The granted count of the active backing: nothing happens.
    runtime->SetBackingSamples(image.get(), 2, true);
    EXPECT_EQ(image->backing, single);
    EXPECT_EQ(image->backing_images.size(), 1u);
    EXPECT_EQ(single->state, initial);
    EXPECT_EQ(runtime->GetBlitHelper().NumCopyPipelines(), 0u);
    // One call on the image without a backing and one on the image whose count already fitted.
    EXPECT_EQ(hook_calls, 2);
    // A surface of 2 samples is made with 1 here, and its backing says so.
    ImageInfo two = Describe(8, 8);
    two.samples = 2;
    const auto two_samples = Make(two);
    EXPECT_EQ(two_samples->backing->num_samples, 1u);
    runtime->SetBackingSamples(two_samples.get(), 2, true);
    EXPECT_EQ(two_samples->backing_images.size(), 1u);

    // With false as the last argument the contents are not carried over, which is why the pipeline
    // count is still 0 at the end.
    runtime->SetBackingSamples(image.get(), 4, false);
    Image::BackingImage* multi = image->backing;
    ASSERT_NE(multi, single);
    EXPECT_EQ(multi->state, Image::State{}) << "a fresh backing starts untouched";
    // Set by hand as a marker: it differs from the fresh state, so finding it again after the
    // round trip shows that the same backing came back with its tracking intact.
    multi->state = {vk::PipelineStageFlagBits2::eColorAttachmentOutput, vk::AccessFlagBits2::eColorAttachmentWrite,
                    Layout::eColorAttachmentOptimal};
    runtime->SetBackingSamples(image.get(), 1, false);
    runtime->SetBackingSamples(image.get(), 4, false);
    EXPECT_EQ(image->backing, multi);
    EXPECT_EQ(multi->state.layout, Layout::eColorAttachmentOptimal) << "an old backing keeps its tracked state";
    EXPECT_EQ(image->backing_images.size(), 2u);
    EXPECT_EQ(runtime->GetBlitHelper().NumCopyPipelines(), 0u);
}

TEST_F(BackingSamples, StopsForDepthAndForSeveralLevels) {
    // The threadsafe style runs the test binary anew for each death test instead of continuing in
    // a plain fork, which would carry over only the calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ImageInfo depth = Describe(16, 16);
    depth.format = vk::Format::eD32Sfloat;
    depth.props |= VideoCore::Depth;
    // The image is made inside the statement, so only the child process builds it. No copy is
    // requested, so the colour-only rule holds for the switch itself.
    EXPECT_EXIT(runtime->SetBackingSamples(Make(depth).get(), 4, false), testing::ExitedWithCode(23),
                "Swapping samples is only valid for color images");
    EXPECT_EXIT(runtime->SetBackingSamples(Make(Describe(16, 16, 2)).get(), 4, true), testing::ExitedWithCode(23),
                "Assertion Failed!");
}

}  // namespace
