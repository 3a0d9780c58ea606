#include <bit>
#include <memory>

#include <gtest/gtest.h>

#include "tests/video_core/texture_cache/sample_access.h"
#include "tests/support/vulkan_test_env.h"
#include "video_core/renderer_vulkan/device/vk_lighting_test.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/texture_cache/blit_helper.h"

namespace {

using VkTest::FloatTexel;
using VkTest::TestImage;
using VkTest::Texel;
using VideoCore::BlitHelper;

constexpr vk::ImageLayout kColorTarget = vk::ImageLayout::eColorAttachmentOptimal;
constexpr vk::ImageLayout kShaderRead = vk::ImageLayout::eShaderReadOnlyOptimal;

class BlitHelperTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        scheduler = std::make_unique<Vulkan::Scheduler>(vulkan_test::TestInstance(), true);
        access = std::make_unique<VkTest::SampleAccess>(vulkan_test::TestInstance(), *scheduler);
    }
    static void TearDownTestSuite() {
        access.reset();
        scheduler.reset();
    }
    void SetUp() override { blit = std::make_unique<BlitHelper>(vulkan_test::TestInstance(), *scheduler); }
    void TearDown() override {
        scheduler->Finish();
        blit.reset();
    }

    static inline std::unique_ptr<Vulkan::Scheduler> scheduler;
    static inline std::unique_ptr<VkTest::SampleAccess> access;
    std::unique_ptr<BlitHelper> blit;
};

// A different texel for every pixel and sample, in the channels the format keeps.
std::vector<Texel> DistinctTexels(vk::Format format, uint32_t count) {
    std::vector<Texel> texels(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (format == vk::Format::eR32Uint)
            // Large values, which a float path would not carry through.
            texels[i] = {0xDEADBE00u + i, 0, 0, 1};
        else
            texels[i] = FloatTexel(float(i % 256) / 255.0f, float((i * 7) % 256) / 255.0f,
                                   float(255 - i % 256) / 255.0f, 1.0f);
    }
    return texels;
}

TEST_F(BlitHelperTest, CopiesKeepTexelsPerSample) {
    constexpr uint32_t w = 8;
    constexpr uint32_t h = 4;
    const struct {
        uint32_t src_samples;
        uint32_t dst_samples;
    } copies[] = {{1, 4}, {4, 1}, {4, 4}};
    for (const vk::Format format : {vk::Format::eR8G8B8A8Unorm, vk::Format::eR32Uint}) {
        for (const auto& c : copies) {
            SCOPED_TRACE(testing::Message() << vk::to_string(format) << " " << c.src_samples << " -> "
                                            << c.dst_samples);
            const TestImage src = access->MakeImage(format, w, h, c.src_samples);
            const TestImage dst = access->MakeImage(format, w, h, c.dst_samples);
            access->Write(src, DistinctTexels(format, w * h * c.src_samples), kShaderRead);
            const std::vector<Texel> source = access->Read(src, kShaderRead);
            access->Transition(dst, vk::ImageLayout::eUndefined, kColorTarget);
            blit->CopyBetweenMsImages(w, h, c.dst_samples, format, c.src_samples > 1, src.image, dst.image);
            const std::vector<Texel> result = access->Read(dst, kColorTarget);
            // One sample to many replicates the texel; many to one takes sample 0; many to many sample by sample.
            for (uint32_t p = 0; p < w * h; ++p)
                for (uint32_t s = 0; s < c.dst_samples; ++s)
                    ASSERT_EQ(result[p * c.dst_samples + s],
                              source[p * c.src_samples + (c.src_samples > 1 ? s : 0)])
                        << "pixel " << p << " sample " << s;
        }
    }
    // One pipeline per sample count, format and source class; a repeated copy builds none.
    EXPECT_EQ(blit->NumCopyPipelines(), 6u);
    const TestImage src = access->MakeImage(vk::Format::eR32Uint, w, h, 1);
    const TestImage dst = access->MakeImage(vk::Format::eR32Uint, w, h, 4);
    access->Transition(src, vk::ImageLayout::eUndefined, kShaderRead);
    access->Transition(dst, vk::ImageLayout::eUndefined, kColorTarget);
    blit->CopyBetweenMsImages(w, h, 4, vk::Format::eR32Uint, false, src.image, dst.image);
    scheduler->Finish();
    EXPECT_EQ(blit->NumCopyPipelines(), 6u);
    EXPECT_EQ(blit->NumReinterpretPipelines(), 0u);
}

// Sample i of the 4-sample depth target takes channel i of the colour texel under it (the bits of an integer
// channel); the source is half the target's size, so each texel covers 2 x 2 pixels. Under the msdepth lighting
// test, a sample above 0 whose channel is exactly 0 takes channel 0.
TEST_F(BlitHelperTest, ReinterpretsChannelsAsSampleDepths) {
    constexpr uint32_t w = 4;
    constexpr uint32_t h = 4;
    const bool fallback = (Vulkan::LightingTest::Current() & Vulkan::LightingTest::kMsDepth) != 0;
    const TestImage dst = access->MakeImage(vk::Format::eD32Sfloat, w, h, 4);
    for (const vk::Format format : {vk::Format::eR8G8B8A8Unorm, vk::Format::eR32Uint}) {
        SCOPED_TRACE(vk::to_string(format));
        const TestImage src = access->MakeImage(format, w / 2, h / 2, 1);
        std::vector<Texel> texels = DistinctTexels(format, (w / 2) * (h / 2));
        if (format == vk::Format::eR32Uint)
            for (uint32_t i = 0; i < texels.size(); ++i)
                texels[i][0] = std::bit_cast<uint32_t>(0.125f * float(i + 1));
        else
            texels[1] = FloatTexel(0.2f, 0.0f, 0.6f, 0.0f);
        access->Write(src, texels, kShaderRead);
        const std::vector<Texel> source = access->Read(src, kShaderRead);
        access->Transition(dst, vk::ImageLayout::eUndefined, BlitHelper::kDepthTargetLayout);
        blit->ReinterpretColorAsMsDepth(w, h, 4, format, dst.ref.format, src.image, dst.image);
        const std::vector<Texel> depth = access->Read(dst, BlitHelper::kDepthTargetLayout);
        // A one-channel integer format reads 1 in alpha: as bits a denormal, which the depth need not keep.
        const uint32_t checked = format == vk::Format::eR32Uint ? 3 : 4;
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                const Texel& texel = source[(y / 2) * (w / 2) + x / 2];
                for (uint32_t s = 0; s < checked; ++s) {
                    const bool zero = std::bit_cast<float>(texel[s]) == 0.0f;
                    const uint32_t want = fallback && s > 0 && zero ? texel[0] : texel[s];
                    ASSERT_EQ(depth[(y * w + x) * 4 + s][0], want) << x << "," << y << " sample " << s;
                }
            }
        }
    }
    // One pipeline per source class.
    EXPECT_EQ(blit->NumReinterpretPipelines(), 2u);
}

}  // namespace
