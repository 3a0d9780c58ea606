// The frame statistics report, driven with chosen flip times.
#include <gtest/gtest.h>

#include <string>

#include "common/stats.h"
#include "core/libraries/videoout/frame_stats.h"
#include "tests/core/libraries/videoout/videoout_fixture.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/presentation/vk_presenter.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace {

using Libraries::VideoOut::FrameStats;
using namespace std::chrono_literals;

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// Runs the report over flips at the given offsets from a start time and returns what it printed.
std::string Report(const std::vector<std::chrono::milliseconds>& offsets) {
    FrameStats stats;
    const auto start = FrameStats::Clock::time_point{} + 1000s;
    testing::internal::CaptureStdout();
    for (const auto offset : offsets)
        stats.OnFlip(start + offset, 60);
    return testing::internal::GetCapturedStdout();
}

TEST(FrameStats, FirstFlipNeverStallsAndLaterSlowFlipsDo) {
    const std::string output = Report({0ms, 100ms, 116ms});
    EXPECT_EQ(Count(output, "Stall: "), 1u) << output;
    EXPECT_NE(output.find("Stall: 100.0 ms frame; waits: readback 0.0 ms"), std::string::npos) << output;
    EXPECT_EQ(Count(output, "       fault handlers: "), 1u);
}

TEST(FrameStats, AtMostTenStallReportsPerWindow) {
    std::vector<std::chrono::milliseconds> offsets;
    for (int i = 0; i < 30; ++i)
        offsets.push_back(std::chrono::milliseconds(50 * i));
    EXPECT_EQ(Count(Report(offsets), "Stall: "), 10u);
}

TEST(FrameStats, WindowSummaryAndPacingLine) {
    struct Case {
        std::vector<std::chrono::milliseconds> offsets;
        const char* summary;  // the start of the "Frame stats" line
        bool pacing;
    };
    const Case cases[] = {
        // Two flips: a summary without a pacing line; no draws give 0 us per draw.
        {{0ms, 5000ms}, "Frame stats: 0.4 FPS, worst frame 5000.0 ms (vblank 60 Hz)", false},
        {{0ms, 2000ms, 4000ms, 5000ms}, "Frame stats: 0.8 FPS, worst frame 2000.0 ms (vblank 60 Hz)", true},
        // Not five seconds yet: nothing but stall lines.
        {{0ms, 1000ms, 4999ms}, nullptr, false},
    };
    for (const Case& c : cases) {
        const std::string output = Report(c.offsets);
        if (c.summary == nullptr) {
            EXPECT_EQ(output.find("Frame stats: "), std::string::npos) << output;
            continue;
        }
        EXPECT_NE(output.find(c.summary), std::string::npos) << output;
        EXPECT_NE(output.find("GPU thread 0.00 us/draw, 0 draws/frame"), std::string::npos) << output;
        EXPECT_EQ(output.find("Frame pacing: ") != std::string::npos, c.pacing) << output;
    }
}

TEST(FrameStats, PacingFiguresOfAWindow) {
    // Reference figures from Python's statistics module (population deviation, the sorted list's n/2-th and
    // min(n*99/100, n-1)-th elements).
    const std::vector<double> intervals{16.0, 17.0, 16.5, 40.0, 16.2, 15.9, 16.8, 33.0};
    const auto summary = Libraries::VideoOut::SummarisePacing(intervals);
    EXPECT_DOUBLE_EQ(summary.median_ms, 16.8);
    EXPECT_NEAR(summary.stddev_ms, 8.884643, 1e-5);
    EXPECT_DOUBLE_EQ(summary.p99_ms, 40.0);
    EXPECT_EQ(summary.over, 2u);
}

TEST(FrameStats, WindowTakesTheResetCountersAndSetsThemToZero) {
    ZeltorStats::tick_wait_ns = 2'500'000'000;  // half of a five-second window
    const std::string output = Report({0ms, 5000ms});
    EXPECT_NE(output.find("GPU ticks 50.0%"), std::string::npos) << output;
    EXPECT_EQ(ZeltorStats::tick_wait_ns.load(), 0u);
}

// The presenter hands the summary the schedulers' recorder synchronisations, taken and reset, and prints its
// rasterizer's compiler statistics after the summary line; once it is gone the summary has neither.
TEST(FrameStats, SummaryTakesThePresentersRecorderSyncsAndCompilerStats) {
    AmdGpu::Liverpool liverpool;
    std::string with;
    {
        Vulkan::Presenter presenter(vo_test::Window(), &liverpool);
        Report({0ms, 5000ms});  // takes what was counted so far
        Vulkan::Scheduler::direct_recordings.fetch_add(3);
        with = Report({0ms, 5000ms});
    }
    EXPECT_NE(with.find("; 3 recorder syncs;"), std::string::npos) << with;
    const std::size_t summary = with.find("Frame stats: ");
    const std::size_t compiler = with.find("Compiler stats: capture queue ");
    ASSERT_NE(compiler, std::string::npos) << with;
    EXPECT_LT(summary, compiler);
    EXPECT_EQ(Vulkan::Scheduler::direct_recordings.load(), 0u);

    Vulkan::Scheduler::direct_recordings.fetch_add(5);
    const std::string after = Report({0ms, 5000ms});
    EXPECT_NE(after.find("; 0 recorder syncs;"), std::string::npos) << after;
    EXPECT_EQ(after.find("Compiler stats: "), std::string::npos) << after;
    EXPECT_EQ(Vulkan::Scheduler::direct_recordings.exchange(0), 5u);
}

}  // namespace
