// The frame-generation GPU timer on lavapipe: the ring of slots read seven frames late, and the 5 s report with a
// fake clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "tests/support/device_fixture.h"
#include "video_core/renderer_vulkan/presentation/vk_fg_timer.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace {

using namespace std::chrono_literals;

class FgTimerTest : public VkTest::DeviceTest {
protected:
    std::chrono::steady_clock::time_point now{};
    Vulkan::FgTimer::Clock Clock() {
        return [this] { return now; };
    }
    // One game frame with all three timestamps, finished on the GPU before EndFrame.
    void Frame(Vulkan::FgTimer& timer, Vulkan::Scheduler& scheduler, bool complete = true) {
        const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
        timer.WriteTimestamp(cmdbuf, 0);
        timer.WriteTimestamp(cmdbuf, 1);
        if (complete)
            timer.WriteTimestamp(cmdbuf, 2);
        scheduler.Finish();
        timer.EndFrame();
    }
};

TEST_F(FgTimerTest, ReadsEachSlotSevenFramesLate) {
    Vulkan::Scheduler scheduler(*instance, false);
    Vulkan::FgTimer timer(*instance, Clock());
    testing::internal::CaptureStdout();
    for (uint32_t frame = 1; frame <= 7; ++frame) {
        Frame(timer, scheduler);
        EXPECT_EQ(timer.SampledFrames(), 0u) << frame;
    }
    // The eighth EndFrame comes back to slot 0 (the first frame's), the ninth to slot 1 (the second frame's).
    Frame(timer, scheduler);
    EXPECT_EQ(timer.Slot(), 0u);
    EXPECT_EQ(timer.SampledFrames(), 1u);
    Frame(timer, scheduler);
    EXPECT_EQ(timer.Slot(), 1u);
    EXPECT_EQ(timer.SampledFrames(), 2u);
    EXPECT_GE(timer.HudlessMs(), 0.0);
    EXPECT_GE(timer.GenerateMs(), 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // More than 5 s later: one report over the frames sampled so far, then the sums start again.
    now += 5001ms;
    testing::internal::CaptureStdout();
    Frame(timer, scheduler);
    const std::string report = testing::internal::GetCapturedStdout();
    EXPECT_EQ(report.rfind("Frame generation profile: picture without UI ", 0), 0u) << report;
    EXPECT_NE(report.find(" per game frame over 3 frames\n"), std::string::npos) << report;
    EXPECT_EQ(timer.SampledFrames(), 0u);
}

TEST_F(FgTimerTest, NoReportWithoutSamples) {
    Vulkan::Scheduler scheduler(*instance, false);
    Vulkan::FgTimer timer(*instance, Clock());
    now += 6s;
    testing::internal::CaptureStdout();
    // Slots with a missing timestamp are reset and reused but never summed: no division by zero.
    for (int frame = 0; frame < 10; ++frame)
        Frame(timer, scheduler, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(timer.SampledFrames(), 0u);
}

TEST_F(FgTimerTest, OffUnlessProfilingIsOn) {
    const char* value = std::getenv("ZELTOR_GPU_PROFILE");
    if (value != nullptr && value[0] == '1')
        GTEST_SKIP() << "profiling is on in this environment";
    EXPECT_EQ(Vulkan::FgTimer::Get(*instance), nullptr);
}

}  // namespace
