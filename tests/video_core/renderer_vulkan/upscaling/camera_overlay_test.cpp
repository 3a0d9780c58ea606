// The camera-motion debug overlay on lavapipe: each visualisation mode against the expected picture, the history
// of the previous frame that modes 3 and 4 read, the mode picked from the mask, and the skipped images: wrong
// formats, mismatched sizes, and display images with more pixels than the history buffers hold.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "common/switches.h"
#include "tests/video_core/renderer_vulkan/upscaling/test_images.h"
#include "tests/support/device_fixture.h"
#include "video_core/renderer_vulkan/upscaling/vk_camera_motion.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace {

using Vulkan::CameraMotion;
// These sizes fix the layout of the shared host buffer: 24 x 12 is 288 pixels, so the depths take
// bytes 0 to 1151 and the RGBA8 picture starts at kW * kH * 4 = 1152.
constexpr uint32_t kW = 24, kH = 12;

TEST(CameraOverlayMode, LowestMaskBitWins) {
    // Bits 20 to 23 select modes 1 to 4. Bits 19 and 24 lie just outside that range and must give
    // 0, the same as an empty mask. With bits 21 and 23 both set, bit 21 decides and the mode is
    // 2.
    const std::pair<uint64_t, uint32_t> cases[] = {
        {0, 0}, {1ull << 20, 1}, {1ull << 21, 2}, {1ull << 22, 3}, {1ull << 23, 4},
        {(1ull << 20) | (1ull << 22), 1}, {(1ull << 23) | (1ull << 21), 2}, {1ull << 24, 0}, {1ull << 19, 0}};
    for (const auto& [mask, mode] : cases)
        EXPECT_EQ(CameraMotion::OverlayMode(mask), mode) << std::hex << mask;
}

// Holds one overlay with two identical cameras, plus a depth and a display image that are reused
// by each Run of a test. The CameraMotion lives as long as the test, so the picture history it
// keeps carries over from one Run to the next.
class CameraOverlay : public VkTest::DeviceTest {
protected:
    using Image = UpscalerTest::Image;
    void SetUp() override {
        VkTest::DeviceTest::SetUp();
        // The variable must be set and the switches re-read before the CameraMotion is made,
        // because its constructor is what announces the overlay.
        setenv("ZELTOR_DEBUG_MOTION", "1", 1);
        Common::RereadSwitches();
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance, false);
        ::testing::internal::CaptureStdout();
        motion = std::make_unique<CameraMotion>(*instance);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "GPU: camera motion debug overlay on\n");
        // Cleared at once so that later tests in the same process do not inherit it. The overlay
        // made above is still expected to draw.
        unsetenv("ZELTOR_DEBUG_MOTION");
        Common::RereadSwitches();
        // Still cameras: every motion is 0.
        std::array<float, 216> block{};
        // The render size is ten times the image size, 240x120, because a camera block with a side
        // below 64 is refused and 24x12 would leave no valid camera.
        block[0] = 3000.0f, block[1] = 1.0f / 3000.0f, block[4] = kW * 10, block[5] = kH * 10;
        block[8] = block[13] = block[18] = 1, block[180] = block[185] = block[190] = 1;
        block[52] = 1.0f, block[57] = 2.0f, block[62] = 1.0001f, block[63] = -0.1f;
        ::testing::internal::CaptureStdout();
        // The display pass between the two calls turns the first camera into the previous one.
        // Without it the second block would be ignored as a repeat within the frame, and there
        // would be no valid previous camera.
        motion->OnConstants(block.data());
        motion->OnDisplayPass({});
        motion->OnConstants(block.data());
        ::testing::internal::GetCapturedStdout();
        using U = vk::ImageUsageFlagBits;
        depth = Make(vk::Format::eD32Sfloat, U::eSampled | U::eTransferDst, vk::ImageAspectFlagBits::eDepth);
        display = Make(vk::Format::eR8G8B8A8Unorm, U::eStorage | U::eTransferDst | U::eTransferSrc,
                       vk::ImageAspectFlagBits::eColor);
        buffer = std::make_unique<VkTest::HostBuffer>(*instance, kW * kH * 8);
    }
    void TearDown() override {
        // The GPU has to be done with the images and the buffer before they are destroyed. The
        // objects made from the instance go before the base class tears down.
        scheduler->Finish();
        for (Image* i : {&depth, &display})
            UpscalerTest::DestroyImage(*instance, *i);
        buffer.reset();
        motion.reset();
        scheduler.reset();
        VkTest::DeviceTest::TearDown();
    }
    Image Make(vk::Format format, vk::ImageUsageFlags usage, vk::ImageAspectFlags aspect) {
        return UpscalerTest::MakeImage(*instance, format, kW, kH, usage, aspect);
    }
    static void Barrier(vk::CommandBuffer cmd, vk::Image image, vk::ImageAspectFlags aspect, vk::ImageLayout from) {
        UpscalerTest::ToGeneral(cmd, image, aspect, from);
    }

    // Draws `picture` (RGBA8 words) over a depth of 0.5 (sky in the first row), runs the overlay, reads back.
    std::vector<uint32_t> Run(const std::vector<uint32_t>& picture, uint64_t mask, bool* drawn = nullptr) {
        std::vector<float> depths(kW * kH, 0.5f);
        for (uint32_t x = 0; x < kW; ++x)
            depths[x] = 1.0f;
        std::memcpy(buffer->Data(), depths.data(), kW * kH * 4);
        std::memcpy(buffer->Data() + kW * kH * 4, picture.data(), kW * kH * 4);
        const vk::CommandBuffer cmd = scheduler->CommandBuffer();
        // Only the first Run may start from UNDEFINED. Dropping the old contents would do no harm
        // even later, since both images are fully overwritten below, but afterwards they really
        // are in GENERAL.
        const vk::ImageLayout from = first ? vk::ImageLayout::eUndefined : vk::ImageLayout::eGeneral;
        first = false;
        Barrier(cmd, depth.image, vk::ImageAspectFlagBits::eDepth, from);
        Barrier(cmd, display.image, vk::ImageAspectFlagBits::eColor, from);
        const vk::Extent3D extent{kW, kH, 1};
        cmd.copyBufferToImage(buffer->Handle(), depth.image, vk::ImageLayout::eGeneral,
                              vk::BufferImageCopy{0, 0, 0, {vk::ImageAspectFlagBits::eDepth, 0, 0, 1}, {}, extent});
        cmd.copyBufferToImage(buffer->Handle(), display.image, vk::ImageLayout::eGeneral,
                              vk::BufferImageCopy{kW * kH * 4, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {},
                                                  extent});
        // The layout stays the same here; the barriers order the upload copies before the
        // overlay's access to both images.
        Barrier(cmd, depth.image, vk::ImageAspectFlagBits::eDepth, vk::ImageLayout::eGeneral);
        Barrier(cmd, display.image, vk::ImageAspectFlagBits::eColor, vk::ImageLayout::eGeneral);
        // The fourth field says whether the image can be used as storage. The display needs it
        // because the overlay writes there, while the depth is just sampled and passes false.
        const bool ok = motion->Overlay(cmd, {vk::Format::eD32Sfloat, kW, kH, false, depth.view},
                                        {vk::Format::eR8G8B8A8Unorm, kW, kH, true, display.view}, mask);
        if (drawn)
            *drawn = ok;
        Barrier(cmd, display.image, vk::ImageAspectFlagBits::eColor, vk::ImageLayout::eGeneral);
        // The result replaces the uploaded picture in the second half of the buffer, so callers
        // compare against their own copy of it.
        cmd.copyImageToBuffer(display.image, vk::ImageLayout::eGeneral, buffer->Handle(),
                              vk::BufferImageCopy{kW * kH * 4, 0, 0, {vk::ImageAspectFlagBits::eColor, 0, 0, 1}, {},
                                                  extent});
        // The host may read the buffer only after this wait.
        scheduler->Finish();
        std::vector<uint32_t> out(kW * kH);
        std::memcpy(out.data(), buffer->Data() + kW * kH * 4, kW * kH * 4);
        return out;
    }

    // Red is the lowest byte. The clamp keeps a channel from spilling into its neighbour: 2.0
    // would become 510, which needs a ninth bit. Halves round up, so 0.5 gives 128.
    static uint32_t Pack(double r, double g, double b, double a) {
        const auto u = [](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
        return u(r) | (u(g) << 8) | (u(b) << 16) | (u(a) << 24);
    }
    // Allows a difference of one step per channel for rounding in the shader. The bytes are
    // compared as int because an unsigned 127 - 128 would wrap.
    static bool Near(uint32_t got, uint32_t want) {
        for (int c = 0; c < 4; ++c)
            if (std::abs(int((got >> (8 * c)) & 0xFF) - int((want >> (8 * c)) & 0xFF)) > 1)
                return false;
        return true;
    }

    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<CameraMotion> motion;
    Image depth, display;
    std::unique_ptr<VkTest::HostBuffer> buffer;
    bool first = true;
};

// The order of the runs matters, since modes 3 and 4 read what the run before them stored. Mode 3
// expects a after the mode 0 run, and mode 4 expects b after the mode 3 run, so the history must
// hold the picture as it was before the overlay painted on it.
TEST_F(CameraOverlay, ModesPaintTheExpectedPictures) {
    std::vector<uint32_t> a(kW * kH), b(kW * kH);
    for (uint32_t i = 0; i < kW * kH; ++i) {
        // Neighbouring pixels of a differ by about 8 steps in red or 16 in green, so a read from
        // the wrong position exceeds the tolerance. The alphas differ between a and b to show
        // whose alpha is kept.
        a[i] = Pack((i % kW) / 32.0, (i / kW) / 16.0, 0.5, 0.75);
        b[i] = Pack(0.25, 0.5, (i % 7) / 8.0, 1.0);
    }
    // Mode 0: 75 % of the motion colour (still camera: 0.5, 0.5, 0.5; sky 0, 0, 0.3) over the picture.
    auto out = Run(a, 0);
    for (uint32_t i = 0; i < kW * kH; ++i) {
        const double r = (a[i] & 0xFF) / 255.0, g = ((a[i] >> 8) & 0xFF) / 255.0, bl = ((a[i] >> 16) & 0xFF) / 255.0;
        const bool sky = i < kW;
        // The constants are the motion colour's share: 0.75 * 0.3 = 0.225 and 0.75 * 0.5 = 0.375.
        // Alpha is not mixed. At pixel 27 the red byte 24 becomes 24 / 255 * 0.25 + 0.375, which
        // packs to 102.
        const uint32_t want = sky ? Pack(r * 0.25, g * 0.25, bl * 0.25 + 0.225, 0.75)
                                  : Pack(r * 0.25 + 0.375, g * 0.25 + 0.375, bl * 0.25 + 0.375, 0.75);
        ASSERT_TRUE(Near(out[i], want)) << i << " " << std::hex << out[i] << " " << want;
    }
    // Mode 3 shows the previous overlay frame's game picture at the motion position (here the same pixel): a.
    out = Run(b, 1ull << 22);
    // Colour comes from the history and alpha from the current picture. The sky row is held to the
    // same rule.
    for (uint32_t i = 0; i < kW * kH; ++i)
        ASSERT_TRUE(Near(out[i], (a[i] & 0x00FFFFFF) | (b[i] & 0xFF000000))) << i;
    // Mode 4: the difference from the previous frame (b) times 4.
    out = Run(a, 1ull << 23);
    for (uint32_t i = 0; i < kW * kH; ++i) {
        double d[3];
        // At pixel 8 both reds are 64 and the result is 0; at pixel 0 they are 0 and 64, and four
        // times that difference saturates at 255.
        for (int c = 0; c < 3; ++c)
            d[c] = std::abs(double((a[i] >> (8 * c)) & 0xFF) - double((b[i] >> (8 * c)) & 0xFF)) / 255.0 * 4;
        ASSERT_TRUE(Near(out[i], Pack(d[0], d[1], d[2], 0.75))) << i;
    }
    // Mode 1: device depth as (fract(4 d), d, 0).
    out = Run(a, 1ull << 20);
    // Pixel kW + 3 is in the first row below the sky, with depth 0.5, and pixel 3 is sky, with
    // depth 1. Both have fract(4 d) = 0. Alpha is 1 here, not the picture's 0.75.
    EXPECT_TRUE(Near(out[kW + 3], Pack(0.0, 0.5, 0.0, 1.0)));
    EXPECT_TRUE(Near(out[3], Pack(0.0, 1.0, 0.0, 1.0)));
    // Mode 2: view depth over 50 as (fract(4 v), v, 0); z = -0.1 / (0.5 - 1.0001).
    out = Run(a, 1ull << 21);
    // The two constants are floats 63 and 62 of the camera block from SetUp. The view depth is
    // about 0.2, so v is about 0.004 and the pixel comes out near (4, 1, 0, 255).
    const double v = (-0.1 / (0.5 - 1.0001)) / 50.0;
    EXPECT_TRUE(Near(out[kW + 3], Pack(v * 4 - std::floor(v * 4), v, 0.0, 1.0)));
}

TEST_F(CameraOverlay, UnsuitableImagesAreSkippedOnce) {
    struct Case {
        const char* name;
        CameraMotion::OverlayImage depth, display;
        const char* message;
    };
    // The first entry has to stay first: one message is printed for the first skip, and the later
    // entries, with a null message, expect silence. No views are given, so each pair must be
    // refused from its formats, sizes and storage flag alone.
    const Case cases[] = {
        // More pixels than the history buffers: the shader would write past them.
        {"above 3840x2160", {vk::Format::eD32Sfloat, 3841, 2160}, {vk::Format::eR8G8B8A8Unorm, 3841, 2160, true},
         "Camera motion: overlay skipped (depth D32Sfloat, frame R8G8B8A8Unorm 3841x2160)\n"},
        {"D24 depth", {vk::Format::eD24UnormS8Uint, kW, kH}, {vk::Format::eR8G8B8A8Unorm, kW, kH, true}, nullptr},
        {"no storage", {vk::Format::eD32Sfloat, kW, kH}, {vk::Format::eR8G8B8A8Unorm, kW, kH, false}, nullptr},
        {"other size", {vk::Format::eD32Sfloat, kW, kH + 1}, {vk::Format::eR8G8B8A8Unorm, kW, kH, true}, nullptr},
        {"sRGB display", {vk::Format::eD32Sfloat, kW, kH}, {vk::Format::eR8G8B8A8Srgb, kW, kH, true}, nullptr},
    };
    const vk::CommandBuffer cmd = scheduler->CommandBuffer();
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(motion->Overlay(cmd, c.depth, c.display, 0)) << c.name;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.message ? c.message : "") << c.name;
    }
    // Exactly 3840 x 2160 still fits (the sizes only; nothing is recorded for a mismatched pair).
    EXPECT_EQ(uint64_t(3840) * 2160, CameraMotion::kOverlayHistoryPixels);
    // Suitable images still draw after the skips.
    bool drawn = false;
    // A skip must not turn the overlay off for good. Only the drawn flag is checked here, not the
    // picture.
    Run(std::vector<uint32_t>(kW * kH, 0xFF808080u), 0, &drawn);
    EXPECT_TRUE(drawn);
}

}  // namespace
