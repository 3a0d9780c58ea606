// The presenter's least form (its frame pool is the flip throttle) and frame capture's.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <thread>

#include "core/libraries/videoout/video_out_port.h"
#include "gpu/interim/frame_capture.h"
#include "video_core/renderer_vulkan/vk_presenter.h"
#include "video_core/renderer_vulkan/vk_swapchain.h"
#include "tests/videoout/videoout_fixture.h"

namespace {

using Vulkan::Presenter;

// Takes every frame of the pool so that one more preparation has to wait, then presents a frame
// and checks that the waiting call gets exactly that one.
TEST(Presenter, PoolBlocksPreparationUntilAFrameIsPresented) {
    Presenter presenter(vo_test::Window(), nullptr);
    Libraries::VideoOut::BufferAttributeGroup group{};
    group.attrib.width = 1280;
    group.attrib.height = 720;
    std::vector<Vulkan::Frame*> frames;
    // Addresses start at 0x1000 and rise by 0x1000, so frames[1] carries 0x2000.
    for (std::size_t i = 0; i < presenter.FramePoolSize(); ++i)
        frames.push_back(presenter.PrepareFrame(group, 0x1000 * (i + 1)));
    EXPECT_EQ(presenter.FreeFrames(), 0u);
    EXPECT_EQ(frames[0]->id, 0u);
    EXPECT_EQ(frames[1]->address, 0x2000u);

    // Atomic because the preparer thread writes it while this thread reads it.
    std::atomic<Vulkan::Frame*> blocked{nullptr};
    std::thread preparer([&] { blocked = presenter.PrepareBlankFrame(false); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(blocked.load(), nullptr);

    // Nothing has been presented yet, so there is no last frame to reuse.
    EXPECT_EQ(presenter.PrepareLastFrame(), nullptr);
    presenter.Present(frames[1], false, true);
    // The join ends only once PrepareBlankFrame has returned, so the reads of `blocked` below see
    // its final value.
    preparer.join();
    // An ASSERT, since the next line dereferences the pointer.
    ASSERT_EQ(blocked.load(), frames[1]);
    EXPECT_TRUE(blocked.load()->is_blank);
    EXPECT_EQ(presenter.PrepareLastFrame(), frames[1]);

    // A reuse presents the last frame again without handing it back a second time.
    presenter.Present(blocked.load(), false, false);
    const std::size_t free_frames = presenter.FreeFrames();
    presenter.Present(presenter.PrepareLastFrame(), true, false);
    EXPECT_EQ(presenter.FreeFrames(), free_frames);
    // The reuse counts as a presentation too: frames[1], the blank frame and the blank frame's
    // repeat make three.
    EXPECT_EQ(presenter.PresentedFrames(), 3u);
}

// An accepted interval moves the average a tenth of the way: 10 and 20 give 11, 10 and 99 give
// 18.9. Intervals of exactly 1 or 100 leave it unchanged, so both bounds are exclusive.
TEST(Presenter, SmoothedFrameTimeCountsOnlyPlausibleIntervals) {
    struct Case {
        float average, interval, expected;
    };
    const Case cases[] = {
        {0.0f, 16.0f, 1.6f},    {10.0f, 20.0f, 11.0f}, {10.0f, 1.0f, 10.0f},
        {10.0f, 100.0f, 10.0f}, {10.0f, 0.5f, 10.0f},  {10.0f, 99.0f, 18.9f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(Vulkan::SmoothFrameTime(c.average, c.interval), c.expected, 1e-4) << c.interval;
}

TEST(Presenter, StartsWithNeutralOutputAndNoHdr) {
    Presenter presenter(vo_test::Window(), nullptr);
    EXPECT_FLOAT_EQ(presenter.GetPPSettingsRef().gamma, 1.0f);
    EXPECT_FALSE(presenter.GetPPSettingsRef().hdr);
    // The X11 surface here offers no HDR10 format, and ZELTOR_HDR is off.
    EXPECT_FALSE(presenter.GetSwapchain().HasHDRSupport());
    EXPECT_FALSE(presenter.GetSwapchain().GetHDR());
    // The game's gamma is kept inside the range the encoding stays finite in.
    presenter.SetGamma(std::numeric_limits<float>::infinity());
    // Values outside the range go to the nearest end, 0.1 or 3.0. NaN compares false with both
    // ends, so it needs a result of its own, the neutral 1.0.
    EXPECT_FLOAT_EQ(presenter.GetPPSettingsRef().gamma, 3.0f);
    presenter.SetGamma(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FLOAT_EQ(presenter.GetPPSettingsRef().gamma, 1.0f);
    presenter.SetGamma(0.0f);
    EXPECT_FLOAT_EQ(presenter.GetPPSettingsRef().gamma, 0.1f);
    presenter.SetGamma(2.2f);
    EXPECT_FLOAT_EQ(presenter.GetPPSettingsRef().gamma, 2.2f);
    presenter.RegisterVideoOutSurface({}, 0x5000);
    presenter.RegisterVideoOutSurface({}, 0x6000);
    // The addresses come back in the order of registration.
    EXPECT_EQ(presenter.VideoOutSurfaces(), (std::vector<std::uint64_t>{0x5000, 0x6000}));
}

TEST(FrameCapture, KeepsDisplayBuffersAndCountsFlips) {
    Vulkan::FrameCapture::AddDisplayBuffer(0x7000);
    // Adding the same address twice must leave it a display buffer.
    Vulkan::FrameCapture::AddDisplayBuffer(0x7000);
    EXPECT_TRUE(Vulkan::FrameCapture::IsDisplayBuffer(0x7000));
    EXPECT_FALSE(Vulkan::FrameCapture::IsDisplayBuffer(0x8000));
    // The counter is static and other tests flip as well, so only the difference is checked.
    const std::uint64_t before = Vulkan::FrameCapture::FlipCount();
    Vulkan::FrameCapture::OnFlip(0x7000);
    Vulkan::FrameCapture::OnFlip(0);
    EXPECT_EQ(Vulkan::FrameCapture::FlipCount(), before + 2);
    // A flip to address 0 counts like the others and replaces the last flipped address.
    EXPECT_EQ(Vulkan::FrameCapture::LastFlipped(), 0u);
}

// The trigger file is noticed during a flip: one without the file leaves capture unarmed, the next
// one with it arms capture.
TEST(FrameCapture, TriggerFileArmsOnceAndIsRemoved) {
    // The test entry points ZELTOR_CAPTURE_TRIGGER at a file of its own.
    const char* trigger = std::getenv("ZELTOR_CAPTURE_TRIGGER");
    ASSERT_NE(trigger, nullptr);
    Vulkan::FrameCapture::OnFlip(0);
    EXPECT_FALSE(Vulkan::FrameCapture::IsArmed());
    // The temporary stream closes at the end of this statement, so the file exists before the flip
    // below.
    std::ofstream(trigger).put('1');
    testing::internal::CaptureStdout();
    Vulkan::FrameCapture::OnFlip(0x7000);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Vulkan::FrameCapture::IsArmed());
    EXPECT_EQ(output, "Frame capture: armed\n");
    EXPECT_FALSE(std::ifstream(trigger).good());
}

}  // namespace
