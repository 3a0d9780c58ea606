// Audio output without a device (ZELTOR_AUDIO=none): the module's clock alone paces the game.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/switches.h"
#include "runtime/audio.h"

namespace {

using clock_type = std::chrono::steady_clock;

const bool no_device = [] { return setenv("ZELTOR_AUDIO", "none", 1) == 0; }();

double seconds_since(clock_type::time_point t) { return std::chrono::duration<double>(clock_type::now() - t).count(); }

TEST(AudioTimer, EachOutputTakesItsShareOfRealTimeAndAStallCausesNoBurst) {
    audio_init();
    const int32_t port = audio_open(0, 0, 0, 256, 48000, 4);
    ASSERT_GE(port, 0);
    float buffer[256 * 2] = {};
    const double period = 256.0 / 48000.0;
    constexpr int outputs = 90;
    ASSERT_EQ(audio_output(uint32_t(port), buffer), 512);
    auto start = clock_type::now();
    for (int i = 0; i < outputs; ++i) ASSERT_EQ(audio_output(uint32_t(port), buffer), 512);
    double took = seconds_since(start);
    EXPECT_GT(took, outputs * period * 0.95);
    EXPECT_LT(took, outputs * period * 1.5);

    // A stall of 20 periods: the clock starts again from now instead of returning at once until it catches up.
    std::this_thread::sleep_for(std::chrono::duration<double>(20 * period));
    ASSERT_EQ(audio_output(uint32_t(port), buffer), 512);
    start = clock_type::now();
    for (int i = 0; i < 10; ++i) audio_output(uint32_t(port), buffer);
    took = seconds_since(start);
    EXPECT_GT(took, 9 * period);
    EXPECT_EQ(audio_close(uint32_t(port)), 0);
}

// ZELTOR_AUDIO_STATS: a line for each port at its first output five seconds or more after its window began.
TEST(AudioTimer, StatsAreReportedForEachFiveSecondsOfOutput) {
    setenv("ZELTOR_AUDIO_STATS", "1", 1);
    Common::RereadSwitches();
    audio_init();
    const int32_t port = audio_open(0, 0, 0, 2048, 48000, 4);
    unsetenv("ZELTOR_AUDIO_STATS");
    Common::RereadSwitches();
    ASSERT_GE(port, 0);
    float buffer[2048 * 2] = {};
    // Paced, output k comes at least k - 1 periods after the first: 130 outputs span more than 5 s.
    testing::internal::CaptureStdout();
    for (int i = 0; i < 130; ++i) ASSERT_EQ(audio_output(uint32_t(port), buffer), 4096);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = "Audio stats port " + std::to_string(port & 0xFF) + ": ";
    ASSERT_NE(out.find(line), std::string::npos) << out;
    EXPECT_NE(out.find(" buffers/5s (expected 117), max gap ", out.find(line)), std::string::npos) << out;
    EXPECT_EQ(audio_close(uint32_t(port)), 0);
}

}  // namespace
