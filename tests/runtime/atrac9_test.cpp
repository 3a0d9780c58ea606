// ATRAC9 decoding jobs: configuration words against codec information and FFmpeg's acceptance, RIFF headers, and
// the gapless skip, superframe drain and result flags over a scripted decoder behind the same interface. No ATRAC9
// encoder or sample exists here, so real ATRAC9 audio is not checked.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/ajm.h"
#include "runtime/atrac9.h"

namespace {

constexpr uint64_t revision = 1;

std::array<uint8_t, 4> config_word(int rate_index, int channel_index, int frame_bytes, int superframe_index,
                                   int validation = 0) {
    // The low 16 bits are the frame size less one (11 bits), the superframe index (2 bits) and
    // three zeros. For rate 7, channels 1, 368 bytes and index 2: 367 << 5 | 2 << 3 = 0x2DF0, and
    // the word is FE 72 2D F0. A frame size must lie in 1 to 2048 to fit.
    const uint32_t low = uint32_t(frame_bytes - 1) << 5 | uint32_t(superframe_index) << 3;
    return {0xFE, uint8_t(rate_index << 4 | channel_index << 1 | validation), uint8_t(low >> 8), uint8_t(low)};
}

TEST(Atrac9, ConfigurationWordsGiveCodecInformation) {
    // In the valid rows, the superframe index gives 1, 2 or 4 frames, and the superframe is that
    // many times the frame size: index 2 with 368 bytes gives 1472. The refused rows use
    // superframe index 3, channel index 6, a set validation bit and a first byte other than 0xFE,
    // one fault each; their zeros are placeholders that are not compared.
    struct row {
        std::array<uint8_t, 4> word;
        bool valid;
        int32_t channels, rate, superframe, frames, samples;
        bool ffmpeg_opens = true;
    } rows[] = {
        {config_word(7, 1, 368, 2), true, 2, 48000, 1472, 4, 256},
        {config_word(7, 0, 192, 2), true, 1, 48000, 768, 4, 256},
        {config_word(6, 1, 256, 1), true, 2, 44100, 512, 2, 256, false},  // FFmpeg takes 1 or 4 frames only
        {config_word(6, 1, 256, 3), false, 0, 0, 0, 0, 0},
        {config_word(4, 1, 128, 0), true, 2, 24000, 128, 1, 128},
        {config_word(1, 0, 64, 2), true, 1, 12000, 256, 4, 64},
        {config_word(7, 3, 1024, 2), true, 6, 48000, 4096, 4, 256},
        {config_word(7, 4, 1024, 2), true, 8, 48000, 4096, 4, 256},
        {config_word(7, 5, 512, 2), true, 4, 48000, 2048, 4, 256},
        {config_word(7, 6, 368, 2), false, 0, 0, 0, 0, 0},
        {config_word(7, 1, 368, 2, 1), false, 0, 0, 0, 0, 0},
        {{0xFD, 0x72, 0x2D, 0xF0}, false, 0, 0, 0, 0, 0},
    };
    for (const row& r : rows) {
        atrac9_codec_info info{};
        ASSERT_EQ(runtime_atrac9_config_info(r.word.data(), &info), r.valid) << int(r.word[1]);
        // No factory is set in this test, so this is the FFmpeg decoder. The parser above and the
        // decoder's init have to agree on which words are malformed.
        auto decoder = runtime_atrac9_create();
        const int32_t init = decoder->init(r.word.data());
        if (!r.valid) {
            EXPECT_EQ(init, atrac9_error_config);
            continue;
        }
        EXPECT_EQ(info.channels, r.channels);
        EXPECT_EQ(info.sample_rate, r.rate);
        EXPECT_EQ(info.superframe_size, r.superframe);
        EXPECT_EQ(info.frames_per_superframe, r.frames);
        EXPECT_EQ(info.frame_samples, r.samples);
        // A well-formed word that FFmpeg will not open has a separate error code, so a caller can
        // tell it from a bad configuration.
        EXPECT_EQ(init, r.ffmpeg_opens ? 0 : atrac9_error_ffmpeg) << int(r.word[1]) << " " << int(r.word[2]);
    }
}

// A decoder that answers each frame with 1000 * (frame index + 1) + sample index, in every channel, and fails on a
// superframe that begins with 0xEE.
class scripted_atrac9 final : public atrac9_decoder {
public:
    // Static because the runtime owns the decoders it makes and a test has no pointer to them. It
    // adds up over all decoders, so a test sets it to zero before the job it counts.
    static inline int decodes = 0;
    int32_t init(const uint8_t config[4]) override {
        // The word goes through the runtime's real parser, so frame and superframe sizes match
        // what the job code works out for itself.
        return runtime_atrac9_config_info(config, &info_) ? 0 : atrac9_error_config;
    }
    atrac9_codec_info codec_info() const override { return info_; }
    int32_t decode(const uint8_t* input, uint64_t available, int32_t frame, int16_t* output,
                   int32_t* bytes_used) override {
        // Input is checked at frame 0 alone, since that is where a superframe begins; a job that
        // resumes in the middle of one cannot trigger the failure. 0x1234 is an arbitrary code the
        // tests look for in the sideband's internal word.
        if (frame == 0 && (available < uint64_t(info_.superframe_size) || input[0] == 0xEE)) return 0x1234;
        ++decodes;
        // Each channel is set 100 apart, so a value tells its frame, sample and channel: 1255 is
        // frame 0, sample 255, channel 0, and 1100 is frame 0, sample 0, channel 1. Each frame
        // reports an equal share of the superframe as used, 64 of 256 bytes for the mono
        // configuration.
        for (int32_t i = 0; i < info_.frame_samples; ++i)
            for (int32_t c = 0; c < info_.channels; ++c)
                output[i * info_.channels + c] = int16_t(1000 * (frame + 1) + i + 100 * c);
        *bytes_used = info_.superframe_size / info_.frames_per_superframe;
        return 0;
    }

private:
    atrac9_codec_info info_{};
};

std::unique_ptr<atrac9_decoder> make_scripted() { return std::make_unique<scripted_atrac9>(); }

class atrac9_jobs : public testing::Test {
protected:
    void SetUp() override {
        // Set before any instance exists, so that the decoders behind this fixture's instances are
        // the scripted ones.
        runtime_atrac9_set_factory(make_scripted);
        ASSERT_EQ(ajm_initialize(0, &context), 0);
        ASSERT_EQ(ajm_module_register(context, ajm_codec_atrac9, 0), 0);
    }
    void TearDown() override {
        // The context goes first, while the scripted factory is still set; clearing the factory
        // afterwards gives later tests the FFmpeg decoder again.
        ajm_finalize(context);
        runtime_atrac9_set_factory(nullptr);
    }

    uint32_t instance(uint64_t flags) {
        uint32_t id = 0;
        // The revision is added here, so callers pass just the format and codec flags.
        EXPECT_EQ(ajm_instance_create(context, ajm_codec_atrac9, revision | flags, &id), 0);
        return id;
    }

    struct records {
        uint8_t bytes[128] = {};
        uint32_t at(size_t offset) const { return ajm_read<uint32_t>(bytes + offset); }
    };

    records job(uint32_t id, uint64_t flags, const std::vector<uint8_t>& input, void* output, size_t output_size,
                const void* control = nullptr, size_t control_size = 0) {
        // A non-null `control` selects a control job, which ignores `input` and `output`;
        // otherwise the job is a run job. The records are filled through a pointer to the local
        // `r`, so the wait has to come before the return.
        std::vector<uint8_t> batch(256);
        records r;
        void* end = control ? job_control(batch.data(), id, flags, const_cast<void*>(control), control_size, r.bytes,
                                          sizeof r.bytes, nullptr)
                            : job_run(batch.data(), id, flags, const_cast<uint8_t*>(input.data()), input.size(),
                                      output, output_size, r.bytes, sizeof r.bytes, nullptr);
        uint32_t batch_id = 0;
        EXPECT_EQ(ajm_batch_start(context, batch.data(), uint32_t(static_cast<uint8_t*>(end) - batch.data()), 0,
                                  nullptr, &batch_id), 0);
        ajm_batch_wait(context, batch_id, 0, nullptr);
        return r;
    }

    records initialize(uint32_t id, std::array<uint8_t, 4> word) {
        // The initialize block is 8 bytes: the configuration word, then zeros.
        uint8_t block[8] = {};
        std::memcpy(block, word.data(), 4);
        return job(id, ajm_flag_initialize, {}, nullptr, 0, block, sizeof block);
    }

    uint32_t context = 0;
};

// Mono 48 kHz, 256-sample frames, four 64-byte frames to a superframe.
const std::array<uint8_t, 4> mono = config_word(7, 0, 64, 2);

TEST_F(atrac9_jobs, GaplessSkipAndLengthDrainTheSuperframe) {
    const uint32_t id = instance(0);
    std::vector<int16_t> out(1024, -1);
    // A run job before initialization is answered in its sideband; it must leave the instance fit
    // to be initialized next.
    EXPECT_EQ(job(id, 0, std::vector<uint8_t>(256), out.data(), 2048).at(0), ajm_result_not_initialized);
    records r = initialize(id, mono);
    EXPECT_EQ(r.at(0), 0u);
    // The total of 300 counts samples after the skip of 100, so 400 decoded samples are needed,
    // which ends inside the second frame.
    const uint32_t gapless[2] = {300, 100};
    EXPECT_EQ(job(id, ajm_flag_gapless, {}, nullptr, 0, gapless, 8).at(0), 0u);

    scripted_atrac9::decodes = 0;
    r = job(id, ajm_flag_multiple_frames | ajm_flag_stream | ajm_flag_gapless | ajm_flag_codec_info,
            std::vector<uint8_t>(512), out.data(), out.size() * 2);
    EXPECT_EQ(r.at(0), ajm_result_partial_input);
    EXPECT_EQ(r.at(8), 512u);                 // both superframes consumed
    EXPECT_EQ(r.at(12), 300u * 2);            // the gapless length, no more
    EXPECT_EQ(r.at(24), 0u);                  // nothing remains
    EXPECT_EQ(ajm_read<uint16_t>(r.bytes + 28), 0);
    // The first frame loses 100 samples to the skip and gives 156; the second gives the missing
    // 144 and loses 112; a frame of 256 past the length is dropped whole. That makes 468 skipped
    // samples in three steps.
    EXPECT_EQ(ajm_read<uint16_t>(r.bytes + 30), 100 + 112 + 256);  // skipped
    EXPECT_EQ(r.at(32), 3u);                  // frame steps of the job
    EXPECT_EQ(r.at(40), 256u);                // codec information: superframe size
    EXPECT_EQ(r.at(44), 4u);
    EXPECT_EQ(r.at(48), 256u);                // a whole superframe needed next
    EXPECT_EQ(r.at(52), 256u);
    // Two superframes hold eight frames and all pass through the decoder, though three count as
    // steps. The other five are drained without entering the step or skip counts.
    EXPECT_EQ(scripted_atrac9::decodes, 8);   // frames after the length are decoded and dropped
    for (int i = 0; i < 156; ++i) ASSERT_EQ(out[i], 1000 + 100 + i) << i;
    for (int i = 0; i < 144; ++i) ASSERT_EQ(out[156 + i], 2000 + i) << i;
    // Still the initial fill: nothing is written past the gapless length.
    EXPECT_EQ(out[300], -1);
}

TEST_F(atrac9_jobs, ResultFlagsAndOutputLayouts) {
    const uint32_t id = instance(uint64_t(0x100) << 32 | uint64_t(ajm_s32) << 7);  // planar s32
    initialize(id, config_word(7, 1, 64, 2));                                    // stereo
    std::vector<int32_t> out(1024);
    // One stereo s32 frame needs 256 * 8 = 2048 bytes, so this buffer is 4 short and no input may
    // be consumed.
    records r = job(id, ajm_flag_stream, std::vector<uint8_t>(256), out.data(), 256 * 8 - 4);
    EXPECT_EQ(r.at(0), ajm_result_output_full);
    EXPECT_EQ(r.at(8), 0u);
    // One byte less than the superframe of 4 * 64. Neither this job nor the one before may advance
    // the instance, because the next job expects the first frame.
    r = job(id, 0, std::vector<uint8_t>(255), out.data(), out.size() * 4);
    EXPECT_EQ(r.at(0), ajm_result_partial_input);
    r = job(id, ajm_flag_format, std::vector<uint8_t>(256), out.data(), out.size() * 4);
    EXPECT_EQ(r.at(0), 0u);
    // s16 becomes s32 by a factor of 65536, which puts the sample in the upper half of the word.
    EXPECT_EQ(out[0], 1000 * 65536);
    EXPECT_EQ(out[255], 1255 * 65536);
    EXPECT_EQ(out[256], 1100 * 65536);  // the second channel after the first
    // Without the stream flag the format record moves up to offset 8, directly behind the result:
    // channels, channel mask, rate, sample format, bit rate.
    EXPECT_EQ(r.at(8), 2u);
    EXPECT_EQ(r.at(12), 0x3u);
    EXPECT_EQ(r.at(16), 48000u);
    EXPECT_EQ(r.at(20), uint32_t(ajm_s32));
    // A superframe of 256 bytes lasts 4 * 256 samples at 48 kHz, which comes to 96,000 bits per
    // second.
    EXPECT_EQ(r.at(24), 256u * 48000 * 8 / (4 * 256));

    std::vector<uint8_t> bad(256, 0);
    bad[0] = 0xEE;
    // A new instance is needed because the first one stopped after one of four frames, where the
    // scripted decoder does not look at the leading byte.
    const uint32_t fresh = instance(uint64_t(ajm_f32) << 7);
    initialize(fresh, mono);
    r = job(fresh, 0, bad, out.data(), out.size() * 4);
    EXPECT_EQ(r.at(0), ajm_result_decode_failed);
    EXPECT_EQ(ajm_read<int32_t>(r.bytes + 4), 0x1234);
    // The instance stays usable after the failure, and decoding starts at frame 0 again: 1000 is
    // the first frame's first sample. Floats are s16 / 32768, and memcpy reads one out of the
    // int32_t buffer.
    r = job(fresh, 0, std::vector<uint8_t>(256), out.data(), out.size() * 4);
    float first;
    std::memcpy(&first, out.data(), 4);
    EXPECT_FLOAT_EQ(first, 1000.0f / 32768.0f);
}

// Appends a RIFF chunk header: the four characters of the id without the terminating zero, then
// the size with its lowest byte first.
void put(std::vector<uint8_t>& v, const char* id, uint32_t size) {
    v.insert(v.end(), id, id + 4);
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(size >> (8 * i)));
}

TEST_F(atrac9_jobs, RiffHeaderConfiguresTheInstance) {
    std::vector<uint8_t> file;
    put(file, "RIFF", 0);
    file.insert(file.end(), {'W', 'A', 'V', 'E'});
    put(file, "fmt ", 52);
    std::vector<uint8_t> fmt(52, 0);
    // The configuration word lies 44 bytes into the body of the fmt chunk.
    std::memcpy(fmt.data() + 44, mono.data(), 4);
    file.insert(file.end(), fmt.begin(), fmt.end());
    put(file, "fact", 12);
    const uint8_t fact[12] = {0x2C, 0x01, 0, 0, 50, 0, 0, 0, 0, 0, 0, 0};  // 300 samples, skip 50
    file.insert(file.end(), fact, fact + 12);
    put(file, "data", 256);
    file.resize(file.size() + 256);
    // This flag makes the instance take its configuration from a RIFF header in the input, so no
    // initialize job is sent.
    const uint32_t id = instance(uint64_t(1) << 32);
    std::vector<int16_t> out(1024);
    records r = job(id, ajm_flag_multiple_frames | ajm_flag_stream | ajm_flag_gapless, file, out.data(),
                    out.size() * 2);
    EXPECT_EQ(r.at(0), ajm_result_partial_input);
    // The consumed count includes the header: 100 bytes of chunks and the 256-byte superframe make
    // 356.
    EXPECT_EQ(r.at(8), file.size());
    EXPECT_EQ(r.at(12), 300u * 2);
    // The skip of 50 from the fact chunk has been applied: 1000 + 50.
    EXPECT_EQ(out[0], 1050);
    // A header cut short moves past what it holds.
    const std::vector<uint8_t> cut(file.begin(), file.begin() + 40);
    // The first 40 bytes end 20 bytes into the fmt body, before the configuration word at 44, so
    // the instance cannot be set up.
    r = job(instance(uint64_t(1) << 32), ajm_flag_stream, cut, out.data(), out.size() * 2);
    EXPECT_EQ(r.at(0), ajm_result_not_initialized);
    EXPECT_EQ(r.at(8), 40u);  // the next chunk would start past the end: all of it, never more
}

// Outside the fixture, so the job runs on the FFmpeg decoder rather than the scripted one. The
// configuration is one FFmpeg opens; the failure must therefore come from the audio bytes.
TEST(Atrac9Ffmpeg, AGarbageSuperframeFailsTheJob) {
    uint32_t context = 0, id = 0;
    ASSERT_EQ(ajm_initialize(0, &context), 0);
    ajm_module_register(context, ajm_codec_atrac9, 0);
    ASSERT_EQ(ajm_instance_create(context, ajm_codec_atrac9, revision, &id), 0);
    std::vector<uint8_t> batch(256);
    uint8_t block[8] = {}, sideband[16] = {};
    const auto word = config_word(7, 1, 368, 2);
    std::memcpy(block, word.data(), 4);
    // Both jobs share a batch, the run job built where the control job ended, and rely on running
    // in order: the instance is initialized by the time it is asked to decode. Each job gets 8
    // bytes of the sideband array.
    void* end = job_control(batch.data(), id, ajm_flag_initialize, block, 8, sideband, 16, nullptr);
    // 1472 = 4 * 368, a whole superframe, so the job cannot stop early for lack of input.
    std::vector<uint8_t> garbage(1472);
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 7919 >> 3);
    std::vector<int16_t> out(4096);
    end = job_run(end, id, 0, garbage.data(), garbage.size(), out.data(), out.size() * 2, sideband + 8, 8, nullptr);
    uint32_t batch_id = 0;
    ASSERT_EQ(ajm_batch_start(context, batch.data(), uint32_t(static_cast<uint8_t*>(end) - batch.data()), 0, nullptr,
                              &batch_id), 0);
    EXPECT_EQ(ajm_read<uint32_t>(sideband), 0u);
    EXPECT_EQ(ajm_read<uint32_t>(sideband + 8), ajm_result_decode_failed);
    // The decoder's own code lands in the internal word, 4 bytes after the job's result.
    EXPECT_EQ(ajm_read<int32_t>(sideband + 12), atrac9_error_ffmpeg);
    ajm_finalize(context);
}

}  // namespace
