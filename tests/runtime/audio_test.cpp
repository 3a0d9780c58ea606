// Audio output in process, on SDL's disk driver (a two-channel device): the console's error answers, volumes, the
// fold of eight channels to stereo, the dump files and the pacing of several ports at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/switches.h"
#include "runtime/audio.h"
#include "tests/support/run_process.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Each code has its top bit set, so as int32_t it is negative. A result of 0 or more is therefore
// a handle, a sample count or plain success, and the tests tell it from an error by sign.
constexpr int32_t not_opened = int32_t(0x80260001), invalid_port = int32_t(0x80260003),
                  invalid_pointer = int32_t(0x80260004), port_full = int32_t(0x80260005),
                  invalid_size = int32_t(0x80260006), invalid_format = int32_t(0x80260007),
                  invalid_frequency = int32_t(0x80260008), invalid_volume = int32_t(0x80260009),
                  invalid_type = int32_t(0x8026000A), not_initialized = int32_t(0x8026000F);

// Every port of this process plays on the disk driver, into a file of the build tree.
const std::string device_file =
    platform::temp_directory() + "/zeltor-audio-test-" + std::to_string(platform::thread_id()) + ".raw";
// This runs while the file's statics are built, before a test can open a port. It must stay below
// device_file, whose text it puts into the environment. The exit handler is registered after that
// string is built, so it runs before the string is destroyed and can still read the path.
const bool disk_device = [] {
    setenv("SDL_AUDIO_DRIVER", "disk", 1);
    setenv("SDL_AUDIO_DISK_OUTPUT_FILE", device_file.c_str(), 1);
    unsetenv("ZELTOR_AUDIO");
    Common::RereadSwitches();
    std::atexit([] { platform::remove_tree(device_file.c_str()); });
    return true;
}();

// Shared by the tests of this process. They may run filtered or in another order, so whichever
// comes first makes the one successful audio_init call.
bool initialised = false;

// A second audio_init answers with an error code instead of 0, so tests that just need the module
// ready go through this guard.
void initialise() {
    if (!initialised) audio_init();
    initialised = true;
}

// A port whose dump goes to `base`.port<slot>...; closed at the end of the scope.
struct dumped_port {
    // Negative when the open failed. Tests assert on it before use, and the destructor then has
    // nothing to close.
    int32_t handle;
    std::string base;
    dumped_port(const std::string& dump_base, int32_t type, uint32_t frames, uint32_t format) : base(dump_base) {
        // The dump variable is set just for this one open, and the switches are reread after each
        // change. Ports opened later by plain audio_open calls then do not write to this base.
        setenv("ZELTOR_AUDIO_DUMP", base.c_str(), 1);
        Common::RereadSwitches();
        initialise();
        handle = audio_open(0, type, 0, frames, 48000, format);
        unsetenv("ZELTOR_AUDIO_DUMP");
        Common::RereadSwitches();
    }
    ~dumped_port() {
        if (handle >= 0) audio_close(uint32_t(handle));
    }
    std::string dump(const char* suffix) const {
        // The low byte of the handle is the slot: 0x20000003 reads "<base>.port3" plus the suffix.
        // Tests call this while the port is still open, so they rely on each output being readable
        // in the file once its call has returned.
        return test_support::read_whole_file(base + ".port" + std::to_string(handle & 0xFF) + suffix);
    }
};

template <typename T>
std::vector<T> as_samples(const std::string& bytes) {
    // The division drops a trailing partial sample, and the copy avoids reading the string's bytes
    // through a pointer of another type.
    std::vector<T> v(bytes.size() / sizeof(T));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
    return v;
}

TEST(AudioOut, OpenAnswersInTheConsolesOrder) {
    // This answer can be seen only before the first audio_init of the process, so the check is
    // skipped when another test has already run.
    if (!initialised) {
        EXPECT_EQ(audio_open(0, 0, 0, 256, 48000, 1), not_initialized);
    }
    initialise();
    EXPECT_EQ(audio_init(), int32_t(0x8026000E));
    struct case_row {
        int32_t type;
        uint32_t frames, frequency, parameter;
        int32_t want;  // 0: a handle
    } cases[] = {
        {0, 256, 48000, 1, 0},       {0, 512, 48000, 1, 0},          {0, 2048, 48000, 1, 0},
        {0, 100, 48000, 1, invalid_size}, {0, 0, 48000, 1, invalid_size}, {0, 2304, 48000, 1, invalid_size},
        {0, 256, 44100, 1, invalid_frequency}, {0, 256, 48000, 8, invalid_format},
        {0, 256, 48000, 0x701, 0},  // only the low byte is the format
        {5, 256, 48000, 1, invalid_type}, {126, 256, 48000, 1, 0},     {127, 256, 48000, 4, 0},
    };
    // The accepted sizes are multiples of 256. 2304 is one too (9 * 256) but lies above 2048 and
    // is refused. Parameter 0x701 has low byte 1 and opens like format 1, while 8 is refused.
    for (const case_row& c : cases) {
        const int32_t r = audio_open(0, c.type, 0, c.frames, c.frequency, c.parameter);
        if (c.want == 0) {
            ASSERT_GE(r, 0) << c.type << " " << c.frames;
            // The upper half of a handle holds a fixed mark and the type: type 126 gives
            // 0x207E0000. The mask leaves out the lower half, where the slot is.
            EXPECT_EQ(uint32_t(r) & 0xFFFF0000u, 0x20000000u | uint32_t(c.type) << 16);
            // Closing inside the loop gives the slot back, so the rows cannot run into port_full.
            EXPECT_EQ(audio_close(uint32_t(r)), 0);
        } else {
            EXPECT_EQ(r, c.want) << c.type << " " << c.frames << " " << c.frequency << " " << c.parameter;
        }
    }
}

TEST(AudioOut, NinthMainPortAndHandleChecks) {
    initialise();
    std::vector<int32_t> open;
    for (int i = 0; i < 8; ++i) open.push_back(audio_open(0, 0, 0, 256, 48000, 1));
    for (int32_t h : open) ASSERT_GE(h, 0);
    EXPECT_EQ(audio_open(0, 0, 0, 256, 48000, 1), port_full);
    // Type 1 has a place of its own: it opens as slot 8 although the eight main ports are taken,
    // and a second one is refused.
    const int32_t bgm = audio_open(0, 1, 0, 256, 48000, 1);
    EXPECT_EQ(bgm & 0xFF, 8);
    EXPECT_EQ(audio_open(0, 1, 0, 256, 48000, 1), port_full);
    EXPECT_EQ(audio_close(uint32_t(bgm)), 0);
    EXPECT_EQ(audio_close(uint32_t(bgm)), not_opened);
    uint64_t time = 0;
    // None of these can name a port: 0 and 0x10000000 lack the 0x20 mark, 0x20000019 asks for slot
    // 25, and 0x3F000000 has further bits set. A well-formed handle of a closed slot, as in the
    // output call below, answers not_opened instead.
    for (uint32_t bad : {0u, 0x10000000u, 0x20000019u, 0x3F000000u})
        EXPECT_EQ(audio_last_time(bad, &time), invalid_port) << std::hex << bad;
    EXPECT_EQ(audio_output(0x20000008u, nullptr), not_opened);
    for (int32_t h : open) EXPECT_EQ(audio_close(uint32_t(h)), 0);
}

TEST(AudioOut, PortStateByType) {
    initialise();
    struct row {
        int32_t type;
        uint32_t format;
        uint16_t output;
        uint8_t channel;
        int16_t volume;
    } rows[] = {{0, 4, 0x01, 2, 0}, {0, 0, 0x01, 1, 0}, {0, 5, 0x01, 2, 0},
                {2, 1, 0x40, 1, 0}, {3, 1, 0x40, 1, 0}, {4, 1, 0x04, 1, 127}};
    for (const row& r : rows) {
        const int32_t h = audio_open(0, r.type, 0, 256, 48000, r.format);
        ASSERT_GE(h, 0);
        unsigned char state[32];
        // The fill makes a byte that the call leaves unwritten show up as 0xAA in the zero check
        // of bytes 6 to 31. The fields read are output at 0, channel count at 2 and volume at 4.
        std::memset(state, 0xAA, sizeof state);
        ASSERT_EQ(audio_state(uint32_t(h), state), 0);
        uint16_t output;
        int16_t volume;
        std::memcpy(&output, state, 2);
        std::memcpy(&volume, state + 4, 2);
        EXPECT_EQ(output, r.output) << r.type;
        EXPECT_EQ(state[2], r.channel) << r.type;
        EXPECT_EQ(volume, r.volume) << r.type;
        for (int i = 6; i < 32; ++i) EXPECT_EQ(state[i], 0) << i;
        EXPECT_EQ(audio_state(uint32_t(h), nullptr), invalid_pointer);
        // Only a port of type 4 takes a mix level. The other types answer invalid_type even for a
        // value that is in range.
        EXPECT_EQ(audio_pad_mix_level(uint32_t(h), 100), r.type == 4 ? 0 : invalid_type);
        if (r.type == 4) {
            EXPECT_EQ(audio_pad_mix_level(uint32_t(h), 32769), int32_t(0x80260014));
        }
        audio_close(uint32_t(h));
    }
}

TEST(AudioOut, VolumeScalesAndStopsAtTheFirstValueTooLarge) {
    test_support::scratch_directory scratch{"audio-volume"};
    dumped_port port(scratch.path() + "/v", 0, 256, 1);
    ASSERT_GE(port.handle, 0);
    // Mask 0x7 selects the first three entries, taken in order. The third is refused, yet the two
    // before it stay in force: 16384 / 32768 is a half for left and 8192 / 32768 a quarter for
    // right.
    const uint32_t volumes[8] = {16384, 8192, 32769, 0, 0, 0, 0, 0};
    EXPECT_EQ(audio_volume(uint32_t(port.handle), 0x7, volumes), invalid_volume);
    EXPECT_EQ(audio_volume(uint32_t(port.handle), 0x1, nullptr), invalid_pointer);
    std::vector<int16_t> in(512);
    for (int f = 0; f < 256; ++f) {
        // The right channel gives values that do not divide evenly: frame 1 holds -101, and a
        // quarter of it must come out as -25, where rounding down would give -26.
        in[f * 2] = int16_t(f * 100 - 12800);
        in[f * 2 + 1] = int16_t(-f * 101);
    }
    EXPECT_EQ(audio_output(uint32_t(port.handle), in.data()), 512);
    uint64_t before = 0, after = 0;
    audio_last_time(uint32_t(port.handle), &before);
    // A null buffer is a valid call that answers 0 samples. The port's time must still not run
    // backwards across it.
    EXPECT_EQ(audio_output(uint32_t(port.handle), nullptr), 0);
    audio_last_time(uint32_t(port.handle), &after);
    EXPECT_GT(after, 0u);
    EXPECT_GE(after, before);
    const std::vector<int16_t> out = as_samples<int16_t>(port.dump(".2ch.s16"));
    ASSERT_EQ(out.size(), 512u);  // the null buffer wrote nothing
    for (int f = 0; f < 256; ++f) {
        EXPECT_EQ(out[f * 2], int16_t(in[f * 2] / 2)) << f;  // 16384 halves, truncated toward zero
        EXPECT_EQ(out[f * 2 + 1], int16_t(in[f * 2 + 1] / 4)) << f;
    }
}

// Eight channels in console order, one of them at full scale: where it lands after the fold, per format.
TEST(AudioOut, EightChannelsFoldToStereoOnATwoChannelDevice) {
    struct row {
        uint32_t format;
        int channel;  // input channel at full scale
        float left, right;
    } rows[] = {
        {5, 4, 0.70710677f, 0.0f},          // side left (console order) alone: left only
        {5, 5, 0.0f, 0.70710677f},          // side right
        {5, 6, 0.70710677f, 0.0f},          // back left
        {5, 2, 0.70710677f, 0.70710677f},  // centre on both
        {5, 3, 0.0f, 0.0f},                 // low frequency dropped
        {5, 0, 1.0f, 0.0f},
        {7, 4, 0.70710677f, 0.0f},          // standard order: index 4 is back left
    };
    test_support::scratch_directory scratch{"audio-fold"};
    for (const row& r : rows) {
        dumped_port port(scratch.path() + "/f" + std::to_string(r.format) + std::to_string(r.channel), 0, 256,
                         r.format);
        ASSERT_GE(port.handle, 0);
        std::vector<float> in(256 * 8, 0.0f);
        // Every frame is the same, so the first output frame gives the result, and sample 510, the
        // left one of frame 255, shows that it holds to the end.
        for (int f = 0; f < 256; ++f) in[f * 8 + r.channel] = 1.0f;
        EXPECT_EQ(audio_output(uint32_t(port.handle), in.data()), 256 * 8);
        const std::vector<float> out = as_samples<float>(port.dump(".2ch.f32"));
        ASSERT_EQ(out.size(), 512u) << r.format << " " << r.channel;
        EXPECT_FLOAT_EQ(out[0], r.left) << r.channel;
        EXPECT_FLOAT_EQ(out[1], r.right) << r.channel;
        EXPECT_EQ(out[510], out[0]);
    }
    // s16: the folded value, limited and scaled by 32767.
    dumped_port port(scratch.path() + "/s16", 0, 256, 2);
    // Left sums to about 1.0 + 0.707 - 0.354 = 1.35 and is limited to 1.0, which is 32767. Right
    // receives the centre alone, about 0.707, and truncates to 23169.
    std::vector<int16_t> in(256 * 8, 0);
    for (int f = 0; f < 256; ++f) {
        in[f * 8 + 0] = 32767;
        in[f * 8 + 2] = 32767;  // left would pass 1.0
        in[f * 8 + 4] = -16384;
    }
    audio_output(uint32_t(port.handle), in.data());
    const std::vector<int16_t> out = as_samples<int16_t>(port.dump(".2ch.s16"));
    ASSERT_EQ(out.size(), 512u);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], int16_t(0.70710677f * (32767.0f / 32768.0f) * 32767.0f));
}

bool eight_channel_device(int* channels) {
    *channels = 8;
    return true;
}

TEST(AudioOut, EightChannelDeviceTakesTheChannelsInSdlOrder) {
    // The override is in place only while the port opens and is removed before the first
    // assertion, so a failure cannot leave it behind for later tests. The port has to keep its
    // eight channels for the output that follows.
    runtime_audio_set_device_query(eight_channel_device);
    test_support::scratch_directory scratch{"audio-eight"};
    dumped_port port(scratch.path() + "/e", 0, 256, 5);
    runtime_audio_set_device_query(nullptr);
    ASSERT_GE(port.handle, 0);
    std::vector<float> in(256 * 8);
    for (int f = 0; f < 256; ++f)
        for (int k = 0; k < 8; ++k) in[f * 8 + k] = float(k + 1) / 16.0f;
    audio_output(uint32_t(port.handle), in.data());
    const std::vector<float> out = as_samples<float>(port.dump(".8ch.f32"));
    ASSERT_EQ(out.size(), 256u * 8);
    // Input channel k carries (k + 1) / 16, so each output value names its source. Position 4 must
    // hold 7 / 16, which is console channel 6: the pairs 4, 5 and 6, 7 change places.
    const int console_channel_at[8] = {0, 1, 2, 3, 6, 7, 4, 5};
    for (int p = 0; p < 8; ++p) EXPECT_FLOAT_EQ(out[p], float(console_channel_at[p] + 1) / 16.0f) << p;
}

TEST(AudioOut, OutputsCheckTheirArgumentsAndPaceOnce) {
    initialise();
    EXPECT_EQ(audio_outputs(nullptr, 1), invalid_pointer);
    audio_output_request requests[3] = {};
    EXPECT_EQ(audio_outputs(requests, 0), port_full);
    // The array has three entries, so a count of 26 has to be refused before the entries are
    // walked.
    EXPECT_EQ(audio_outputs(requests, 26), port_full);
    std::vector<int16_t> silence(256 * 2);
    for (auto& r : requests) {
        r.handle = uint32_t(audio_open(0, 0, 0, 256, 48000, 1));
        r.buffer = silence.data();
    }
    constexpr int rounds = 60;
    // This first round stays outside the timing because it need not wait for an earlier buffer.
    // The answer is the sample count of one port, 512, not the sum over three.
    EXPECT_EQ(audio_outputs(requests, 3), 512);
    const auto start = clock_type::now();
    for (int i = 0; i < rounds; ++i) ASSERT_EQ(audio_outputs(requests, 3), 512);
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    const double period = 256.0 / 48000.0;
    // 60 rounds of 256 frames last 0.32 s, so the accepted span is 0.256 to 0.64 s. Waiting once
    // for each port would take 0.96 s.
    EXPECT_GT(seconds, rounds * period * 0.8);
    EXPECT_LT(seconds, rounds * period * 2.0);  // three paced outputs per round would take 3x
    const uint32_t second = requests[1].handle;
    // Slot 7 is well formed but not open here. The real handle is put back afterwards so that all
    // three ports get closed.
    requests[1].handle = 0x20000007;
    EXPECT_EQ(audio_outputs(requests, 3), not_opened);  // stops at the first failure
    requests[1].handle = second;
    for (const auto& r : requests) EXPECT_EQ(audio_close(r.handle), 0);
}

}  // namespace
