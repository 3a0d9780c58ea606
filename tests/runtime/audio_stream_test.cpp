// A steady stream through one port, as SDL's disk driver writes what reached the device: every frame sent is in the
// file, in order, up to the last one sent before the close, and no silence sits inside the tone except the device's
// own padding of a pull that found the stream short (a producer that was late), which ends where a device buffer
// ends. Silence put into the stream ahead of a buffer ends anywhere else: that is right only ahead of a buffer the
// feeding thread sent so late that the stream ran dry and was primed again, which the test sees by its own clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "common/switches.h"
#include "runtime/audio.h"
#include "tests/support/run_process.h"

namespace {

struct stream_case {
    uint32_t port_frames;
    int device_frames;
};

void PrintTo(const stream_case& c, std::ostream* out) {
    *out << c.port_frames << "-frame port, " << c.device_frames << "-frame device";
}

// What the file holds between the tone's first and last sounding frame.
struct measured {
    std::vector<int16_t> heard;        // the sounding frames, in order
    std::vector<size_t> inserted_at;   // silent runs that end inside a device buffer: the sounding frame after each
    int padded_holes = 0;              // silent runs that end with a device buffer
};

measured measure(const std::string& bytes, int device_frames) {
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    const size_t frames = samples.size() / 2;
    measured m;
    size_t run = 0;
    for (size_t f = 0; f < frames; ++f) {
        if (samples[f * 2] == 0 && samples[f * 2 + 1] == 0) {
            ++run;
            continue;
        }
        if (run > 0 && !m.heard.empty()) {
            if (f % size_t(device_frames) == 0) {
                ++m.padded_holes;
            } else {
                m.inserted_at.push_back(m.heard.size() / 2);
                std::printf("silent run of %zu frames ending at frame %zu\n", run, f);
            }
        }
        run = 0;
        m.heard.push_back(samples[f * 2]);
        m.heard.push_back(samples[f * 2 + 1]);
    }
    return m;
}

class AudioStream : public ::testing::TestWithParam<stream_case> {};

TEST_P(AudioStream, ToneArrivesWholeWithoutSilenceInsideIt) {
    const stream_case c = GetParam();
    test_support::scratch_directory scratch{"audio-stream"};
    const std::string device_file = scratch.path() + "/device.raw";
    // The device is opened by the port below with these, so its buffer and format are known.
    setenv("SDL_AUDIO_DRIVER", "disk", 1);
    setenv("SDL_AUDIO_DISK_OUTPUT_FILE", device_file.c_str(), 1);
    setenv("SDL_AUDIO_DEVICE_SAMPLE_FRAMES", std::to_string(c.device_frames).c_str(), 1);
    setenv("SDL_AUDIO_FORMAT", "s16", 1);
    setenv("SDL_AUDIO_CHANNELS", "2", 1);
    setenv("SDL_AUDIO_FREQUENCY", "48000", 1);
    unsetenv("ZELTOR_AUDIO");
    unsetenv("ZELTOR_AUDIO_DUMP");
    Common::RereadSwitches();

    const int32_t port = runtime_audio_open_port(0, c.port_frames, 1);
    ASSERT_GE(port, 0);
    // Two seconds of a ramp that never reaches 0, so every silent frame inside it is a hole. Each output is
    // bracketed by the test's clock: the port queues the buffer somewhere inside its call.
    using clock_type = std::chrono::steady_clock;
    const uint32_t buffers = 96000 / c.port_frames;
    std::vector<int16_t> sent;
    std::vector<int16_t> buffer(c.port_frames * 2);
    std::vector<clock_type::time_point> called(buffers), returned(buffers);
    for (uint32_t b = 0; b < buffers; ++b) {
        for (uint32_t f = 0; f < c.port_frames; ++f) {
            const int16_t v = int16_t(1 + (b * c.port_frames + f) % 30000);
            buffer[f * 2] = v;
            buffer[f * 2 + 1] = int16_t(-v);
        }
        sent.insert(sent.end(), buffer.begin(), buffer.end());
        called[b] = clock_type::now();
        ASSERT_EQ(runtime_audio_output_port(uint32_t(port), buffer.data()), int32_t(c.port_frames * 2));
        returned[b] = clock_type::now();
    }
    ASSERT_EQ(runtime_audio_close_port(uint32_t(port)), 0);
    EXPECT_EQ(runtime_audio_last_tail_wait_ns(), int64_t(c.device_frames) * 1'000'000'000 / 48000)
        << "the close did not wait for the device to play its last buffer";
    // The device closes with its last stream; the file is complete then.
    const measured m = measure(test_support::read_whole_file(device_file), c.device_frames);
    // A stream is primed again only when more than 8 port buffers passed between two buffers queued: a hole is
    // right just ahead of a buffer whose queueing may have come that late after the one before it.
    const auto late_after = std::chrono::nanoseconds(8 * int64_t(c.port_frames) * 1'000'000'000 / 48000);
    int late_holes = 0;
    for (const size_t frame : m.inserted_at) {
        const size_t b = frame / c.port_frames;
        const bool late =
            frame % c.port_frames == 0 && b > 0 && b < buffers && returned[b] - called[b - 1] > late_after;
        if (late) ++late_holes;
        else ADD_FAILURE() << "silence inserted ahead of frame " << frame << ", which was not sent late";
    }
    std::printf("port %u frames, device %d frames: %zu holes of inserted silence (%d ahead of a late buffer), %d of "
                "device padding\n",
                c.port_frames, c.device_frames, m.inserted_at.size(), late_holes, m.padded_holes);
    ASSERT_EQ(m.heard.size(), sent.size()) << "frames lost";
    EXPECT_TRUE(m.heard == sent);
}

INSTANTIATE_TEST_SUITE_P(PortAndDeviceBuffers, AudioStream,
                         ::testing::Values(stream_case{256, 1024}, stream_case{256, 512}, stream_case{1024, 1024},
                                           stream_case{2048, 512}),
                         [](const ::testing::TestParamInfo<stream_case>& row) {
                             return "port" + std::to_string(row.param.port_frames) + "_device" +
                                    std::to_string(row.param.device_frames);
                         });

}  // namespace
