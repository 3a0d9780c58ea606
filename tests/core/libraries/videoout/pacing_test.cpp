// The vblank rate, the frame limit and the flip schedule rules.
#include <gtest/gtest.h>

#include <climits>

#include "core/libraries/videoout/pacing.h"

namespace {

using namespace Libraries::VideoOut;
using namespace std::chrono_literals;

TEST(VideoOutPacing, VblankFrequencyFromEnvironmentValue) {
    struct Case {
        const char* value;
        std::uint32_t hz;
    };
    const Case cases[] = {{nullptr, 60}, {"144", 144}, {"1", 1}, {"0", 480}, {"-5", 480}, {"abc", 480}, {"", 480}};
    for (const Case& c : cases)
        EXPECT_EQ(VblankFrequencyFrom(c.value), c.hz) << (c.value ? c.value : "unset");
}

TEST(VideoOutPacing, FixedFrameLimit) {
    struct Case {
        const char* fps_limit;
        const char* vblank_hz;
        std::uint32_t display_hz;
        std::uint32_t limit;
    };
    const Case cases[] = {
        {nullptr, nullptr, 144, 0},  // nothing set: no fixed limit
        {"90", nullptr, 144, 90},    {"0", "0", 144, 0},       // ZELTOR_FPS_LIMIT=0 removes the display's limit
        {nullptr, "0", 144, 120},    {nullptr, "0", 75, 75},   // display rate, capped at 120
        {nullptr, "-1", 60, 60},     {nullptr, "144", 200, 0}, // a positive vblank rate asks nothing of the display
        {"-3", "0", 100, 100},       // a negative limit counts as unset
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FrameLimitFrom(c.fps_limit, c.vblank_hz, c.display_hz), c.limit)
            << (c.fps_limit ? c.fps_limit : "unset") << " / " << (c.vblank_hz ? c.vblank_hz : "unset");
    }
}

TEST(VideoOutPacing, SettingsFrameLimitAndWhetherItApplies) {
    EXPECT_EQ(SettingsFrameLimit(0, 120), 0u);
    EXPECT_EQ(SettingsFrameLimit(144, 120), 120u);
    EXPECT_EQ(SettingsFrameLimit(30, 120), 30u);
    EXPECT_EQ(SettingsFrameLimit(-10, 120), 0u);
    EXPECT_TRUE(FrameLimitIsFixed("0", 60));
    EXPECT_TRUE(FrameLimitIsFixed(nullptr, 480));
    EXPECT_FALSE(FrameLimitIsFixed(nullptr, 144));
}

TEST(VideoOutPacing, FlipRateSelectsVblanks) {
    struct Case {
        std::uint64_t count;
        std::int32_t rate;
        bool flips;
    };
    const Case cases[] = {
        {0, 0, true},         {7, 0, true},          {1, 1, false},          {2, 1, true},
        {3, 2, true},         {4, 2, false},         {5, -1, true},          // negative: every vblank
        {5, INT_MIN, true},   {1, INT_MAX, false},   {0, INT_MAX, true},
        {0x80000000ULL, INT_MAX, true},  // the divisor is 2^31, not a wrapped 32-bit value
    };
    for (const Case& c : cases)
        EXPECT_EQ(FlipRateAllows(c.count, c.rate), c.flips) << c.count << " % (" << c.rate << " + 1)";
}

TEST(VideoOutPacing, NextFlipAdvancesOneIntervalAndNeverFallsFurtherBehind) {
    const auto t0 = std::chrono::steady_clock::time_point{} + 1s;
    const auto interval = std::chrono::nanoseconds(10ms);
    // On schedule: one interval on.
    EXPECT_EQ(NextFlipAfter(t0, interval, t0), t0 + 10ms);
    // After a 100 ms stall: one interval behind now, so one extra flip goes through at once and no more.
    EXPECT_EQ(NextFlipAfter(t0, interval, t0 + 100ms), t0 + 90ms);
}

}  // namespace
