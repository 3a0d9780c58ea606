// The audio milestone: a booted guest plays a tone through one port, and SDL's disk driver writes what reached the
// device. Apart from silence in whole buffers, the file holds the guest's samples unchanged and in order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/text_lines.h"

namespace {

constexpr int frames = 256, tone_buffers = 64;

TEST(AudioGuest, DiskDriverFileHoldsTheGuestsTone) {
    test_support::scratch_directory scratch{"audio-guest"};
    const std::string raw = scratch.path() + "/device.raw";
    const test_support::process_result r = test_support::run_process(
        test_support::with_environment(
            {ZELTOR_EXECUTABLE, std::string(ZELTOR_GUEST_DIR) + "/audio_tone.v5.bin", "--cpu-only"},
            {"ZELTOR_NATIVE_LIBS", "ZELTOR_AUDIO", "ZELTOR_AUDIO_DUMP"},
            {"SDL_AUDIO_DRIVER=disk", "SDL_AUDIO_DISK_OUTPUT_FILE=" + raw}),
        scratch.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> out = test_support::split_lines(r.out);
    EXPECT_GE(test_support::find_line(out, "Runtime: audio backend disk"), 0) << r.out;
    EXPECT_GE(test_support::find_line(out, "Runtime: audio port 0 opened (type 0, 2 ch, s16, 256 frames)"), 0);
    EXPECT_GE(test_support::find_line(out, "Runtime: audio ports opened=1, buffers output=80"), 0) << r.out;

    std::vector<int16_t> expected;
    for (int i = 0; i < frames * tone_buffers; ++i) {
        const int16_t v = int16_t(std::lround(12000 * std::sin(2 * M_PI * ((i % 48) + 0.5) / 48)));
        expected.push_back(v);
        expected.push_back(int16_t(-v / 2));
    }
    const std::string bytes = test_support::read_whole_file(raw);
    std::vector<int16_t> device(bytes.size() / 2);
    std::memcpy(device.data(), bytes.data(), device.size() * 2);
    std::vector<int16_t> heard;
    size_t run = 0;
    bool started = false;
    for (size_t f = 0; f + 1 < device.size(); f += 2) {
        if (device[f] == 0 && device[f + 1] == 0) {
            ++run;
            continue;
        }
        // Silence between sounding frames comes in whole buffers (and the device's own start).
        if (started) {
            EXPECT_EQ(run % frames, 0u) << "silent run of " << run << " frames at frame " << f / 2;
        }
        started = true;
        run = 0;
        heard.push_back(device[f]);
        heard.push_back(device[f + 1]);
    }
    ASSERT_EQ(heard.size(), expected.size());
    EXPECT_TRUE(heard == expected);
}

}  // namespace
