// 3D audio mixed to stereo, read back from the dump of the audio-output port its pushes play on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/switches.h"
#include "runtime/audio.h"
#include "runtime/audio3d.h"
#include "tests/support/run_process.h"

namespace {

// The tests also accept the queue_full value from a3d_initialize, whose state is shared by the
// whole process and may be left from an earlier test.
constexpr int32_t bad_port = int32_t(0x80EA0002), bad_object = int32_t(0x80EA0003),
                  bad_argument = int32_t(0x80EA0004), queue_full = int32_t(0x80EA0007),
                  wrong_mode = int32_t(0x80EA0008);
constexpr uint32_t granule = 256;

// Starts from the library's defaults and changes depth and mode. Mode 2 is the one that permits
// both advance and push; the open-parameters table below shows modes 0 and 1 refusing one or both.
a3d_open_parameters parameters(uint32_t depth, uint32_t mode = 2) {
    a3d_open_parameters p;
    a3d_default_parameters(&p);
    p.queue_depth = depth;
    p.buffer_mode = mode;
    return p;
}

// One open 3D port whose pushes are dumped; closed at the end.
class audio3d_port : public testing::Test {
protected:
    void SetUp() override {
        const int32_t r = a3d_initialize(0);
        ASSERT_TRUE(r == 0 || r == queue_full);
        // With a depth of 1 every push plays at once. A deeper queue would hold granules back, and
        // mix_one would look for audio not yet dumped.
        const a3d_open_parameters p = parameters(1);
        ASSERT_EQ(a3d_port_open(0, &p, &port), 0);
        // The environment variable has no effect until the switches are read again, so the reread
        // follows each change.
        setenv("ZELTOR_AUDIO_DUMP", (scratch.path() + "/m").c_str(), 1);
        Common::RereadSwitches();
    }
    void TearDown() override {
        // Environment and switches outlast the test, so both variables are removed and reread
        // before the next one.
        unsetenv("ZELTOR_AUDIO_DUMP");
        unsetenv("ZELTOR_AUDIO3D_PAN");
        Common::RereadSwitches();
        a3d_initialize(0);
        EXPECT_EQ(a3d_port_close(port), 0);
    }

    uint32_t object_with(std::vector<a3d_attribute> extra, int16_t level = 16384) {
        uint32_t id = 0;
        EXPECT_EQ(a3d_object_reserve(port, &id), 0);
        // The attribute points to `pcm`, which points to `samples`. Both are members so that they
        // outlive this call; the next call overwrites them. A level of 16384 is half of full
        // scale.
        samples.assign(granule, level);
        pcm = {0, 0, samples.data(), granule, 0};
        extra.push_back({1, 0, &pcm, sizeof pcm});
        EXPECT_EQ(a3d_object_set_attributes(port, id, extra.size(), extra.data()), 0);
        return id;
    }

    // Mixes and plays one granule: its first stereo frame.
    std::pair<int16_t, int16_t> mix_one() {
        EXPECT_EQ(a3d_port_advance(port), 0);
        EXPECT_EQ(a3d_port_push(port, 0), 0);
        const std::string dump = test_support::read_whole_file(scratch.path() + "/m.port21.2ch.s16");
        // The dump grows by one granule per push, so the count of earlier calls finds this call's
        // audio: the third starts at 2 * 256 * 4 = 2048 bytes. A push made outside this function
        // would shift the offset. If the dump is too short the frame stays {0, 0}.
        const size_t at = size_t(granules++) * granule * 4;
        int16_t frame[2] = {};
        if (dump.size() >= at + granule * 4) std::memcpy(frame, dump.data() + at, 4);
        return {frame[0], frame[1]};
    }

    test_support::scratch_directory scratch{"audio3d"};
    uint32_t port = 0;
    int granules = 0;
    std::vector<int16_t> samples;
    a3d_pcm pcm{};
};

TEST_F(audio3d_port, ObjectsArePannedByDirectionWithConstantPower) {
    // Front left at 45 degrees: the pan angle runs from 0 (left) to a quarter turn (right).
    const double quarter_turn = (1 - 1 / std::sqrt(2.0)) * M_PI / 4;
    struct row {
        const char* pan;  // ZELTOR_AUDIO3D_PAN, or null for the default
        float x, z;
        bool position, passthrough;
        double left, right;  // gains on the object's level
    } rows[] = {
        {nullptr, -1, 0, true, false, 1.4142135, 0},
        {nullptr, 1, 0, true, false, 0, 1.4142135},
        {nullptr, 0, 1, true, false, 1, 1},
        {nullptr, -1, 1, true, false, 1.4142135 * std::cos(quarter_turn), 1.4142135 * std::sin(quarter_turn)},
        {nullptr, 0, 0, true, false, 1, 1},   // no direction: centred
        {nullptr, -1, 0, false, false, 1, 1}, // position never set
        {nullptr, -1, 0, true, true, 1, 1},   // passthrough
        {"-2", -1, 0, true, false, 0, 1.4142135},
        {"0", -1, 0, true, false, 1, 1},
    };
    for (const row& r : rows) {
        // The pan switch scales the sideways direction: "-2" turns left into full right and no
        // further, and "0" centres it. The variable, the reread and the initialize call all come
        // before the row's mix.
        if (r.pan) setenv("ZELTOR_AUDIO3D_PAN", r.pan, 1);
        else unsetenv("ZELTOR_AUDIO3D_PAN");
        Common::RereadSwitches();
        a3d_initialize(0);
        const float gain = 1.0f, position[3] = {r.x, 0, r.z};
        const uint32_t on = 1;
        // Every row sets a gain, since an object without one is silent; position and passthrough
        // are sent just when the row asks for them.
        std::vector<a3d_attribute> attributes = {{3, 0, &gain, 4}};
        if (r.position) attributes.push_back({2, 0, position, 12});
        if (r.passthrough) attributes.push_back({6, 0, &on, 4});
        const uint32_t id = object_with(attributes);
        const auto [left, right] = mix_one();
        // Half scale comes out as 16383.5 because the output is scaled by 32767. At the largest
        // gain that is about 23,170, clear of clipping, and the tolerance of 1.5 covers rounding.
        const double level = 16384.0 / 32768.0 * 32767.0;
        EXPECT_NEAR(left, level * r.left, 1.5) << (r.pan ? r.pan : "") << " " << r.x << "," << r.z;
        EXPECT_NEAR(right, level * r.right, 1.5) << (r.pan ? r.pan : "") << " " << r.x << "," << r.z;
        // Released in every row, so that the next mix holds one object alone.
        EXPECT_EQ(a3d_object_unreserve(port, id), 0);
    }
}

TEST_F(audio3d_port, AnObjectWithoutGainIsSilentAndAResetDropsItsQueue) {
    const uint32_t id = object_with({});
    EXPECT_EQ(mix_one(), std::make_pair(int16_t(0), int16_t(0)));
    const float gain = 1.0f;
    const uint32_t loud = object_with({{3, 0, &gain, 4}});
    const a3d_attribute reset{9, 0, nullptr, 0};
    EXPECT_EQ(a3d_object_set_attributes(port, loud, 1, &reset), 0);
    // The gain is still 1, so the silence shows that the reset dropped the queued samples.
    EXPECT_EQ(mix_one(), std::make_pair(int16_t(0), int16_t(0)));
    EXPECT_EQ(a3d_object_unreserve(port, id), 0);
    EXPECT_EQ(a3d_object_unreserve(port, id), bad_object);
    // The two calls differ on an id that has been released: unreserving it again is an error,
    // setting attributes is accepted.
    EXPECT_EQ(a3d_object_set_attributes(port, id, 1, &reset), 0);  // an id not in use: no effect
    EXPECT_EQ(a3d_object_set_attributes(port, loud, 0, &reset), bad_argument);
    EXPECT_EQ(a3d_object_unreserve(port, loud), 0);
}

TEST_F(audio3d_port, BedsFoldToStereo) {
    struct row {
        uint32_t channels;
        int channel;  // the only channel at level
        double left, right;
    } rows[] = {
        {1, 0, 1, 1},       {2, 0, 1, 0},       {2, 1, 0, 1},       {3, 2, 0.7071, 0.7071},
        {6, 3, 0, 0},       {6, 4, 0.7071, 0},  {6, 5, 0, 0.7071},  {4, 3, 0, 0},
        {5, 4, 0, 0},       {8, 6, 0.7071, 0},  {8, 7, 0, 0.7071},  {7, 6, 0, 0},
    };
    // One channel at a time carries the signal, so the output shows that channel's gains alone.
    // The centre goes to both sides at 0.7071 and the surrounds to their own side at 0.7071;
    // channel 3 of six and the last of 4, 5 or 7 add nothing.
    for (const row& r : rows) {
        std::vector<int16_t> bed(size_t(r.channels) * granule, 0);
        // The bed is interleaved, so a channel's samples are `channels` entries apart.
        for (uint32_t f = 0; f < granule; ++f) bed[f * r.channels + r.channel] = 16384;
        ASSERT_EQ(a3d_bed_write(port, r.channels, 0, bed.data(), granule), 0);
        const auto [left, right] = mix_one();
        EXPECT_NEAR(left, 16383.5 * r.left, 1.5) << r.channels << " " << r.channel;
        EXPECT_NEAR(right, 16383.5 * r.right, 1.5) << r.channels << " " << r.channel;
    }
    int16_t one[8] = {};
    EXPECT_EQ(a3d_bed_write(port, 9, 0, one, 1), bad_argument);
    EXPECT_EQ(a3d_bed_write(port, 2, 2, one, 1), bad_argument);
    EXPECT_EQ(a3d_bed_write(port, 2, 1, reinterpret_cast<char*>(one) + 2, 1), bad_argument);
    EXPECT_EQ(a3d_bed_write(port, 2, 0, one, 0), bad_argument);
    // The refused writes before this took no place in the queue, so this one is accepted. A single
    // sample then fills a queue of depth 1.
    EXPECT_EQ(a3d_bed_write(port, 2, 0, one, 1), 0);
    EXPECT_EQ(a3d_bed_write(port, 2, 0, one, 1), queue_full);  // queue depth 1
    EXPECT_EQ(a3d_bed_write(7, 2, 0, one, 1), bad_port);
}

TEST(Audio3d, QueueDepthHoldsBackPushesUntilFull) {
    const int32_t r = a3d_initialize(0);
    ASSERT_TRUE(r == 0 || r == queue_full);
    const a3d_open_parameters p = parameters(2);
    uint32_t port = 0;
    ASSERT_EQ(a3d_port_open(0, &p, &port), 0);
    // 9 is a value neither count can reach at depth 2, so an output that is not written is
    // noticed.
    uint32_t queued = 9, available = 9;
    ASSERT_EQ(a3d_port_advance(port), 0);
    ASSERT_EQ(a3d_port_push(port, 1), 0);
    a3d_queue_level(port, &queued, &available);
    EXPECT_EQ(queued, 1u);  // below the depth: nothing played
    EXPECT_EQ(available, 1u);
    ASSERT_EQ(a3d_port_advance(port), 0);
    // One mixed granule is still waiting and the advance before this added another, so the queue
    // is at its depth of 2 and a third has no room.
    EXPECT_EQ(a3d_port_advance(port), queue_full);
    ASSERT_EQ(a3d_port_push(port, 0), 0);
    a3d_queue_level(port, &queued, nullptr);
    // The push found a full queue and played one granule; the other stays. The two levels read
    // together add up to the depth, as 0 and 2 do after the flush.
    EXPECT_EQ(queued, 1u);
    // Either pointer may be null on its own, but not both.
    EXPECT_EQ(a3d_queue_level(port, nullptr, nullptr), bad_argument);
    EXPECT_EQ(a3d_port_flush(port), 0);
    a3d_queue_level(port, &queued, &available);
    EXPECT_EQ(queued, 0u);
    EXPECT_EQ(available, 2u);
    EXPECT_EQ(a3d_port_close(port), 0);
    EXPECT_EQ(a3d_port_close(port), bad_port);
}

TEST(Audio3d, OpenParametersByRecordSize) {
    const int32_t r = a3d_initialize(0);
    ASSERT_TRUE(r == 0 || r == queue_full);
    EXPECT_EQ(a3d_initialize(1), bad_argument);
    // The record's size decides which fields count. At 16 bytes the zero objects and depth pass,
    // though the same zeros are refused at 32; at 24 bytes the mode of 2 is not taken up, so push
    // fails. Size 39 with its low three bits dropped is 32. In rows that fail to open, the advance
    // and push columns are not used.
    struct row {
        uint64_t size;
        uint32_t granularity, rate, objects, depth, mode;
        int32_t open, advance, push;
    } rows[] = {
        {16, 256, 0, 0, 0, 0, 0, wrong_mode, wrong_mode},  // 16 bytes: no advance
        {24, 512, 0, 4, 1, 2, 0, 0, wrong_mode},           // 24 bytes: advance without push
        {32, 256, 0, 4, 1, 2, 0, 0, 0},
        {39, 256, 0, 600, 1, 1, 0, 0, wrong_mode},         // low bits ignored, objects limited
        {8, 256, 0, 4, 1, 2, bad_argument, 0, 0},
        {48, 256, 0, 4, 1, 2, bad_argument, 0, 0},
        {32, 256, 1, 4, 1, 2, bad_argument, 0, 0},
        {32, 128, 0, 4, 1, 2, bad_argument, 0, 0},
        {32, 2304, 0, 4, 1, 2, bad_argument, 0, 0},
        {32, 300, 0, 4, 1, 2, bad_argument, 0, 0},
        {32, 256, 0, 0, 1, 2, bad_argument, 0, 0},
        {32, 256, 0, 4, 0, 2, bad_argument, 0, 0},
        {32, 256, 0, 4, 65, 2, bad_argument, 0, 0},
        {32, 256, 0, 4, 1, 3, bad_argument, 0, 0},
    };
    for (const row& c : rows) {
        a3d_open_parameters p{c.size, c.granularity, c.rate, c.objects, c.depth, c.mode, 0, 0, 0};
        // The 7 must be replaced: a failed open stores ~0u, so a caller cannot go on with an old
        // port number.
        uint32_t port = 7;
        const int32_t opened = a3d_port_open(0, &p, &port);
        EXPECT_EQ(opened, c.open) << c.size << " " << c.granularity;
        if (opened != 0) {
            EXPECT_EQ(port, ~0u);
            continue;
        }
        EXPECT_EQ(a3d_port_advance(port), c.advance) << c.size;
        EXPECT_EQ(a3d_port_push(port, 0), c.push) << c.size;
        // Each port is closed before the next row opens its own, so rows do not depend on how many
        // ports may be open.
        a3d_port_close(port);
    }
    uint32_t port = 0;
    EXPECT_EQ(a3d_port_open(0, nullptr, &port), bad_argument);
    EXPECT_EQ(a3d_port_advance(4), bad_port);
}

}  // namespace
