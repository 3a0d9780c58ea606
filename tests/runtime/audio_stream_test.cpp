// A steady stream through one port, as SDL's disk driver writes what reached the device: every frame sent is in the
// file, in order, up to the last one sent before the close, and no silence sits inside the tone except the device's
// own padding of a pull that found the stream short (a producer that was late), which ends where a device buffer
// ends. Silence put into the stream ahead of a buffer ends anywhere else.
#include <gtest/gtest.h>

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
    std::vector<int16_t> heard;  // the sounding frames, in order
    int inserted_holes = 0;      // silent runs that end inside a device buffer
    int padded_holes = 0;        // silent runs that end with a device buffer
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
                ++m.inserted_holes;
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
    // Two seconds of a ramp that never reaches 0, so every silent frame inside it is a hole.
    const uint32_t buffers = 96000 / c.port_frames;
    std::vector<int16_t> sent;
    std::vector<int16_t> buffer(c.port_frames * 2);
    for (uint32_t b = 0; b < buffers; ++b) {
        for (uint32_t f = 0; f < c.port_frames; ++f) {
            const int16_t v = int16_t(1 + (b * c.port_frames + f) % 30000);
            buffer[f * 2] = v;
            buffer[f * 2 + 1] = int16_t(-v);
        }
        sent.insert(sent.end(), buffer.begin(), buffer.end());
        ASSERT_EQ(runtime_audio_output_port(uint32_t(port), buffer.data()), int32_t(c.port_frames * 2));
    }
    ASSERT_EQ(runtime_audio_close_port(uint32_t(port)), 0);
    // The device closes with its last stream; the file is complete then.
    const measured m = measure(test_support::read_whole_file(device_file), c.device_frames);
    std::printf("port %u frames, device %d frames: %d holes of inserted silence, %d of device padding\n",
                c.port_frames, c.device_frames, m.inserted_holes, m.padded_holes);
    EXPECT_EQ(m.inserted_holes, 0);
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
