// The pending-draw policy: which draws whose pipeline is still compiling may be dropped (a target drawn frame after
// frame, nearly as wide as the main scene), and the lines it prints about waits and drops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>

#include "common/switches.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer_gpu.h"

namespace {

using Vulkan::PendingDrawPolicy;

constexpr uint64_t kScene = 0x1000;   // 1920 wide: the main width
constexpr uint64_t kNarrow = 0x2000;  // 1280 wide
constexpr uint64_t kWide = 0x3000;    // 1728 wide: 90 % of 1920
constexpr uint64_t kDepth = 0x4000;   // a depth-only draw, 1920 wide
constexpr uint64_t kSmall = 0x5000;   // 600 wide
constexpr uint64_t kEdge = 0x6000;    // 640 wide: the minimum width
constexpr uint64_t kEarly = 0x7000;   // first drawn in frame 0
constexpr int64_t kSecond = 1'000'000'000;

// Each step notes one draw in a frame, then asks whether that draw may be dropped. The policy drops after three
// frames in a row (ZELTOR_PENDING_STREAK=3).
TEST(PendingDrawPolicy, DecisionsFollowTheTargetsStreakAndTheMainWidth) {
    setenv("ZELTOR_PENDING_STREAK", "3", 1);
    setenv("ZELTOR_PENDING_MIN_WIDTH", "", 1);  // empty: the default 640
    Common::RereadSwitches();
    PendingDrawPolicy policy;
    unsetenv("ZELTOR_PENDING_STREAK");
    unsetenv("ZELTOR_PENDING_MIN_WIDTH");
    Common::RereadSwitches();
    struct Step {
        const char* what;
        uint64_t frame, address;
        uint32_t width;
        bool colour;
        uint32_t streak;
        bool may_drop;
        bool drop_depth = false;
    };
    const Step steps[] = {
        {"first drawn in frame 0", 0, kEarly, 1920, true, 1, false},
        {"first drawn", 10, kScene, 1920, true, 1, false},
        {"again in the same frame", 10, kScene, 1920, true, 1, false},
        {"the next frame", 11, kScene, 1920, true, 2, false},
        {"one frame skipped", 13, kScene, 1920, true, 3, true},
        {"two frames skipped: a new streak", 16, kScene, 1920, true, 1, false},
        {"1280 of 1920", 17, kNarrow, 1280, true, 1, false},
        {"1280 of 1920", 18, kNarrow, 1280, true, 2, false},
        {"1280 of 1920, a streak of 3", 19, kNarrow, 1280, true, 3, false},
        {"1728 of 1920", 17, kWide, 1728, true, 1, false},
        {"1728 of 1920", 18, kWide, 1728, true, 2, false},
        {"1728 of 1920, a streak of 3", 19, kWide, 1728, true, 3, true},
        {"depth", 17, kDepth, 1920, false, 1, false},
        {"depth", 18, kDepth, 1920, false, 2, false},
        {"depth, a streak of 3", 19, kDepth, 1920, false, 3, false},
        {"depth with depth drops on", 19, kDepth, 1920, false, 3, true, true},
        {"no target", 19, 0, 1920, true, 0, false},
        // The main width was last noted at frame 16.
        {"1280 again", 614, kNarrow, 1280, true, 1, false},
        {"1280 again", 615, kNarrow, 1280, true, 2, false},
        {"1280, 600 frames after the main width", 616, kNarrow, 1280, true, 3, false},
        {"1280, 601 frames after: the new main width", 617, kNarrow, 1280, true, 4, true},
        {"600 wide, 601 frames after that", 1218, kSmall, 600, true, 1, false},
        {"600 wide", 1219, kSmall, 600, true, 2, false},
        {"600 wide: narrower than the minimum width", 1220, kSmall, 600, true, 3, false},
        {"640 wide", 1221, kEdge, 640, true, 1, false},
        {"640 wide", 1222, kEdge, 640, true, 2, false},
        {"640 wide: the minimum width", 1223, kEdge, 640, true, 3, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.what << " (frame " << step.frame << ")");
        policy.drop_depth = step.drop_depth;
        policy.Note(step.address, step.width, step.colour, step.frame);
        EXPECT_EQ(policy.Streak(step.address), step.streak);
        EXPECT_EQ(policy.MayDrop(step.address, step.width, step.colour), step.may_drop);
    }
    EXPECT_TRUE(policy.MayDrop(kNarrow, 1280, true)) << "1280 is more than 90 % of the main width, 640 now";
    policy.enabled = false;
    EXPECT_FALSE(policy.MayDrop(kNarrow, 1280, true)) << "the policy switched off";
}

// Past 4096 targets, those last drawn more than 600 frames back are forgotten.
TEST(PendingDrawPolicy, ManyTargetsForgetOnlyThoseOlderThan600Frames) {
    PendingDrawPolicy policy;
    policy.Note(kScene, 1920, true, 100);
    policy.Note(kScene, 1920, true, 101);
    policy.Note(kWide, 1728, true, 400);
    for (uint64_t i = 0; i < 4094; ++i)
        policy.Note(0x10'0000 + i * 0x1000, 1920, true, 1000);
    EXPECT_EQ(policy.Streak(kScene), 2u) << "4096 targets are not too many";
    policy.Note(0x20'0000'0000, 1920, true, 1000);
    EXPECT_EQ(policy.Streak(kScene), 0u) << "899 frames back";
    EXPECT_EQ(policy.Streak(kWide), 1u) << "600 frames back";
    EXPECT_EQ(policy.Streak(0x10'0000), 1u);
}

size_t Lines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Long waits print a line each, up to 200 of them; every wait counts. The report of a window of 5 s or longer
// sums the waits and names the three targets dropped most, then starts a new window.
TEST(PendingDrawPolicy, WaitLinesAndReports) {
    PendingDrawPolicy policy;
    policy.Note(kScene, 1920, true, 1);
    policy.Note(kScene, 1920, true, 2);
    testing::internal::CaptureStdout();
    policy.CountWait(99.6, kScene, 1920);
    policy.CountWait(250.4, kScene, 1920);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Shaders: waited 250 ms for a compile: target 0x1000, 1920 px wide, drawn 2 frames in a row\n");
    testing::internal::CaptureStdout();
    for (int i = 0; i < 200; ++i)
        policy.CountWait(100.0, kNarrow, 1280);
    const std::string waits = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Lines(waits), 199u) << "the 201st long wait prints nothing";
    EXPECT_EQ(waits.substr(0, waits.find('\n') + 1),
              "Shaders: waited 100 ms for a compile: target 0x2000, 1280 px wide, drawn 0 frames in a row\n");
    EXPECT_EQ(policy.Waits(), 202u);

    testing::internal::CaptureStdout();
    policy.Report(4 * kSecond);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the window is shorter than 5 s";
    testing::internal::CaptureStdout();
    policy.Report(5 * kSecond);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Shaders: 0 draws skipped while compiling (live targets), 202 waits for a compile (20350 ms in all, "
              "worst 250 ms)\n");
    EXPECT_EQ(policy.Waits(), 0u);

    for (const auto& [address, width, count] : {std::tuple{kScene, 1920u, 4}, std::tuple{kNarrow, 1280u, 2},
                                                 std::tuple{kWide, 1728u, 3}, std::tuple{kDepth, 1920u, 1}})
        for (int i = 0; i < count; ++i)
            policy.CountDrop(address, width);
    EXPECT_EQ(policy.Dropped(), 10u);
    testing::internal::CaptureStdout();
    policy.Report(10 * kSecond - 1);
    policy.Report(10 * kSecond);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Shaders: 10 draws skipped while compiling (live targets), 0 waits for a compile (0 ms in all, worst 0 "
              "ms); top: 0x1000 1920px x4, 0x3000 1728px x3, 0x2000 1280px x2\n");

    // Draws skipped for another reason than a pending compile count nothing: their window reports nothing.
    testing::internal::CaptureStdout();
    policy.Report(20 * kSecond);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    policy.CountDrop(kDepth, 1920);
    testing::internal::CaptureStdout();
    policy.Report(21 * kSecond);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Shaders: 1 draws skipped while compiling (live targets), 0 waits for a compile (0 ms in all, worst 0 "
              "ms); top: 0x4000 1920px x1\n")
        << "the drops of the window before are gone";
}

}  // namespace
