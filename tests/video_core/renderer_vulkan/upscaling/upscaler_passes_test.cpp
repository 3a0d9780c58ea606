// The reactive mask, the merge into the scene colour and the sharpening pass on small images on lavapipe
// (validation layer with synchronisation checks): each pixel against the rule it follows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>

#include "tests/video_core/renderer_vulkan/upscaling/test_images.h"
#include "tests/support/device_fixture.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/upscaling/vk_temporal_upscaler_passes.h"

namespace {

using UpscalerTest::Image;
constexpr uint32_t kW = 4, kH = 2;  // eight pixels, one per case

using UpscalerTest::FromHalf;

// Fixture whose helpers share one scheduler and one host buffer. Filled uploads through that
// buffer and Read downloads through it, so each waits for the GPU before returning. A test creates
// its images with Filled, records one pass, calls Finish, then reads the result back.
class UpscalerPassesDevice : public VkTest::DeviceTest {
protected:
    void SetUp() override {
        VkTest::DeviceTest::SetUp();
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance, false);
        passes = std::make_unique<Vulkan::UpscalerPasses>(instance->GetDevice());
        // Large enough for the biggest image here: 4 x 2 texels of 16 bytes are 128 bytes. Filled
        // and Read do not check their byte count against this size.
        buffer = std::make_unique<VkTest::HostBuffer>(*instance, 4096);
    }
    void TearDown() override {
        // Work still pending may use the images, so it has to end before they are destroyed. They
        // in turn go before the base TearDown, because destroying them needs the instance's device
        // and allocator.
        scheduler->Finish();
        for (Image& i : images)
            UpscalerTest::DestroyImage(*instance, i);
        buffer.reset();
        passes.reset();
        scheduler.reset();
        VkTest::DeviceTest::TearDown();
    }
    // An image filled from `texels` (raw bytes, tightly packed) and left in GENERAL.
    Image& Filled(vk::Format format, const void* texels, size_t bytes, vk::ImageUsageFlags usage) {
        // The transfer usages are added for the helpers: eTransferDst for the upload below,
        // eTransferSrc for a later Read. Callers pass only what their pass needs.
        images.push_back(UpscalerTest::MakeImage(*instance, format, kW, kH,
                                                 usage | vk::ImageUsageFlagBits::eTransferDst |
                                                     vk::ImageUsageFlagBits::eTransferSrc));
        Image& image = images.back();
        std::memcpy(buffer->Data(), texels, bytes);
        const vk::CommandBuffer cmd = scheduler->CommandBuffer();
        // Coming from eUndefined drops the old contents, which is fine because the copy writes
        // every texel.
        UpscalerTest::ToGeneral(cmd, image.image, vk::ImageAspectFlagBits::eColor, vk::ImageLayout::eUndefined);
        cmd.copyBufferToImage(buffer->Handle(), image.image, vk::ImageLayout::eGeneral,
                              vk::BufferImageCopy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {}, {kW, kH, 1}});
        // No layout change this time: the barrier makes the copy's writes visible to the pass that
        // uses the image next.
        UpscalerTest::ToGeneral(cmd, image.image);
        // The next Filled overwrites the same host buffer, so this copy must have completed first.
        scheduler->Finish();
        return image;
    }
    // Expects the image in GENERAL. The barrier puts earlier shader writes before the copy, and
    // the bytes are returned as a vector of their own, so a later use of the buffer cannot change
    // them.
    std::vector<uint8_t> Read(const Image& image, size_t bytes) {
        const vk::CommandBuffer cmd = scheduler->CommandBuffer();
        UpscalerTest::ToGeneral(cmd, image.image);
        cmd.copyImageToBuffer(image.image, vk::ImageLayout::eGeneral, buffer->Handle(),
                              vk::BufferImageCopy{0, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {}, {kW, kH, 1}});
        scheduler->Finish();
        return {buffer->Data(), buffer->Data() + bytes};
    }
    // Four halves per texel make 8 bytes; channel c of pixel i ends up at out[4 * i + c].
    std::vector<float> ReadHalves(const Image& image) {
        const auto bytes = Read(image, kW * kH * 8);
        std::vector<float> out(kW * kH * 4);
        for (size_t i = 0; i < out.size(); ++i) {
            uint16_t h;
            std::memcpy(&h, bytes.data() + 2 * i, 2);
            out[i] = float(FromHalf(h));
        }
        return out;
    }

    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::UpscalerPasses> passes;
    std::unique_ptr<VkTest::HostBuffer> buffer;
    // A deque because push_back leaves existing elements where they are: the references Filled
    // returned stay valid while a test adds more images.
    std::deque<Image> images;
};

// The tests pick values by index. 0x3866 has exponent 14 and mantissa 102, so it is 1126 / 2048,
// about 0.5498.
constexpr uint16_t kHalf[] = {0x0000, 0x3800, 0x3C00, 0x3866, 0x4000};  // 0, 0.5, 1, 0.55, 2

TEST_F(UpscalerPassesDevice, ReactiveMaskFromTheChange) {
    // Grey 0.5 before; after: unchanged, brighter, barely changed, black, and a doubled colour.
    const uint16_t before_values[kW * kH] = {1, 1, 1, 1, 1, 1, 0, 2};
    // Pixel 1 goes from 0.5 to 1: 0.5 / 1 = 0.5. Pixel 2 changes by 0.05 / 0.55, about 0.09, below
    // the 0.2 threshold, so 0. Pixel 3 goes to black: 0.5 / 0.5 = 1, capped at 0.9. Pixels 4 and 5
    // give 1.5 / 2 = 0.75. Pixel 6 is black in both, where the 0.001 floor keeps the divisor above
    // zero.
    const uint16_t after_values[kW * kH] = {1, 2, 3, 0, 4, 4, 0, 2};
    uint16_t before[kW * kH * 4], after[kW * kH * 4];
    for (uint32_t i = 0; i < kW * kH; ++i)
        for (int c = 0; c < 4; ++c) {
            before[4 * i + c] = kHalf[before_values[i]];
            after[4 * i + c] = kHalf[after_values[i]];
        }
    using U = vk::ImageUsageFlagBits;
    Image& opaque = Filled(vk::Format::eR16G16B16A16Sfloat, before, sizeof(before), U::eStorage);
    Image& scene = Filled(vk::Format::eR16G16B16A16Sfloat, after, sizeof(after), U::eStorage);
    const uint8_t zero[kW * kH] = {};
    Image& reactive = Filled(vk::Format::eR8Unorm, zero, sizeof(zero), U::eStorage);
    // Fetched after the Filled calls, since each of them finishes the scheduler and so submits
    // what was recorded before.
    const vk::CommandBuffer cmd = scheduler->CommandBuffer();
    passes->RecordReactive(cmd, opaque.view, scene.view, reactive.view, kW, kH, 1.0f, 0.9f, 0.2f);
    scheduler->Finish();
    const auto mask = Read(reactive, kW * kH);
    // change = largest |after - before| / max(largest after, largest before, 0.001), then threshold and cap.
    const double expected[kW * kH] = {0, 0.5, 0, 0.9, 0.75, 0.75, 0, 0};
    // The mask is stored in steps of 1/255, and 0.9 x 255 = 229.5 falls between two of them, so
    // one step of difference is allowed.
    for (uint32_t i = 0; i < kW * kH; ++i)
        EXPECT_NEAR(mask[i] / 255.0, expected[i], 1.0 / 255 + 1e-6) << "pixel " << i;
}

TEST_F(UpscalerPassesDevice, MergeKeepsTheSceneAlphaAndShowsTheReactiveMask) {
    uint16_t upscaled[kW * kH * 4], scene_texels[kW * kH * 4];
    for (uint32_t i = 0; i < kW * kH; ++i) {
        upscaled[4 * i] = kHalf[2], upscaled[4 * i + 1] = kHalf[1], upscaled[4 * i + 2] = kHalf[0];
        // Alpha 2 differs from the scene's 0.5, so a merge that copied the upscaled alpha would
        // fail the last check.
        upscaled[4 * i + 3] = kHalf[4];
        for (int c = 0; c < 3; ++c)
            scene_texels[4 * i + c] = kHalf[0];
        scene_texels[4 * i + 3] = kHalf[1];  // the game's alpha survives
    }
    const uint8_t mask[kW * kH] = {0, 255, 0, 255, 0, 0, 0, 0};
    using U = vk::ImageUsageFlagBits;
    Image& up = Filled(vk::Format::eR16G16B16A16Sfloat, upscaled, sizeof(upscaled), U::eStorage);
    Image& motion = Filled(vk::Format::eR16G16B16A16Sfloat, upscaled, sizeof(upscaled), U::eSampled);
    Image& reactive = Filled(vk::Format::eR8Unorm, mask, sizeof(mask), U::eStorage);
    for (uint32_t mode : {0u, 1u}) {
        // The merge writes into the scene image, so each mode starts from a fresh one.
        Image& scene = Filled(vk::Format::eR16G16B16A16Sfloat, scene_texels, sizeof(scene_texels), U::eStorage);
        const vk::CommandBuffer cmd = scheduler->CommandBuffer();
        passes->RecordMerge(cmd, up.view, scene.view, reactive.view, motion.view, motion.view, kW, kH, mode);
        scheduler->Finish();
        const auto out = ReadHalves(scene);
        for (uint32_t i = 0; i < kW * kH; ++i) {
            // Mode 1 shows the picture at a quarter of its brightness, 1 and 0.5 becoming 0.25 and
            // 0.125, with red 4 and green 0 where the mask is 255. Mode 0 ignores the mask.
            const bool red = mode == 1 && mask[i] == 255;
            const float k = mode == 1 ? 0.25f : 1.0f;
            EXPECT_FLOAT_EQ(out[4 * i], red ? 4.0f : 1.0f * k) << mode << " " << i;
            EXPECT_FLOAT_EQ(out[4 * i + 1], red ? 0.0f : 0.5f * k) << mode << " " << i;
            EXPECT_FLOAT_EQ(out[4 * i + 3], 0.5f) << mode << " " << i;
        }
    }
}

TEST_F(UpscalerPassesDevice, SharpeningLeavesFlatAreasAndZeroStrengthAlone) {
    float flat[kW * kH * 4];
    for (uint32_t i = 0; i < kW * kH * 4; ++i)
        flat[i] = (i % 4 == 3) ? 1.0f : 0.375f;
    // Texel 5 is x = 1, y = 1, and + 1 selects green. Texel 4, checked below, is its left
    // neighbour.
    flat[4 * 5 + 1] = 0.75f;  // one brighter green texel
    using U = vk::ImageUsageFlagBits;
    Image& source = Filled(vk::Format::eR32G32B32A32Sfloat, flat, sizeof(flat), U::eStorage);
    for (const float strength : {0.0f, 1.0f}) {
        const uint16_t zero[kW * kH * 4] = {};
        // A new zeroed target per strength, so the values read back cannot be left over from the
        // previous round.
        Image& target = Filled(vk::Format::eR16G16B16A16Sfloat, zero, sizeof(zero), U::eStorage);
        const vk::CommandBuffer cmd = scheduler->CommandBuffer();
        passes->RecordSharpen(cmd, source.view, target.view, false, kW, kH, strength);
        scheduler->Finish();
        const auto out = ReadHalves(target);
        // Red and blue are flat everywhere and stay; the bright texel only gets brighter, its neighbours darker.
        for (uint32_t i = 0; i < kW * kH; ++i) {
            EXPECT_NEAR(out[4 * i], 0.375f, 5e-4f) << strength << " " << i;  // one half-precision step
            EXPECT_FLOAT_EQ(out[4 * i + 3], 1.0f);
        }
        if (strength == 0) {
            EXPECT_FLOAT_EQ(out[4 * 5 + 1], 0.75f);
            EXPECT_FLOAT_EQ(out[4 * 4 + 1], 0.375f);
        } else {
            // The peak may stay at 0.75, but the neighbour has to drop strictly, which shows that
            // the pass sharpened at all.
            EXPECT_GE(out[4 * 5 + 1], 0.75f);
            EXPECT_LT(out[4 * 4 + 1], 0.375f);
        }
    }
}

}  // namespace
