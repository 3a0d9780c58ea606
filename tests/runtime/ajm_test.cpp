// Audio decoding through batches of jobs, as a game writes them with the job builders: batch and instance errors,
// the builders' bytes, MP3 streams against ffmpeg's own decode, and ATRAC9's configuration, RIFF headers and
// superframe bookkeeping (the last over a scripted decoder behind the same interface).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/ajm.h"
#include "tests/runtime/media.h"

namespace {

// The runtime's error codes have the top bit set, so as int32_t they are negative; the cast makes
// the comparison with a returned code one of equal types.
constexpr int32_t malformed = int32_t(0x80930011);
constexpr uint64_t revision = 1;
// An instance's flags carry the revision in the lowest bits and the sample format from bit 7 up. A
// plain `revision` leaves the format field at zero, which gives s16 output.
constexpr uint64_t f32_output = uint64_t(ajm_f32) << 7, s32_output = uint64_t(ajm_s32) << 7;

// Ties a context to a test's scope: both codecs are registered before any instance is made, and
// finalizing must succeed even with instances still alive, as the slot test leaves thousands. The
// checks are EXPECT rather than ASSERT because gtest's ASSERT macros return from the function,
// which a constructor, a destructor or a function with a result cannot do.
struct decoding_context {
    uint32_t id = 0;
    decoding_context() {
        EXPECT_EQ(ajm_initialize(0, &id), 0);
        EXPECT_EQ(ajm_module_register(id, ajm_codec_mp3, 0), 0);
        EXPECT_EQ(ajm_module_register(id, ajm_codec_atrac9, 0), 0);
    }
    ~decoding_context() { EXPECT_EQ(ajm_finalize(id), 0); }

    // If creation fails the test goes on with id 0, which jobs answer with
    // ajm_result_invalid_instance, so later checks fail too instead of touching another instance.
    uint32_t instance(uint32_t codec, uint64_t flags) {
        uint32_t instance_id = 0;
        EXPECT_EQ(ajm_instance_create(id, codec, flags, &instance_id), 0);
        return instance_id;
    }

    // Starts and waits for a batch of `bytes`: the start's result.
    int32_t run(std::vector<uint8_t>& batch, size_t bytes, void* error_record = nullptr) {
        uint32_t batch_id = 0;
        const int32_t r = ajm_batch_start(id, batch.data(), uint32_t(bytes), 0, error_record, &batch_id);
        // A refused batch has no id to wait for, so the wait follows a successful start alone.
        // When it returns, the sidebands of the jobs can be read.
        if (r == 0) {
            EXPECT_EQ(ajm_batch_wait(id, batch_id, 0, nullptr), 0);
        }
        return r;
    }
};

// The sideband records of a job, read in the order they are written.
struct sideband {
    // Zeroed, so a job that never ran reads as result 0. Result and internal code take the first 8
    // bytes; the records behind them depend on the job's flags, so one offset can mean different
    // things. With stream and multiple-frames flags, offset 24 is the frame count; add the gapless
    // flag and offset 24 is the samples remaining, with the frame count moved to 32.
    uint8_t bytes[128] = {};
    uint32_t result() const { return ajm_read<uint32_t>(bytes); }
    int32_t internal() const { return ajm_read<int32_t>(bytes + 4); }
    uint32_t word(size_t at) const { return ajm_read<uint32_t>(bytes + at); }
};

// Each job builder returns the address just past what it wrote. That pointer is both the place for
// the next job and, through this difference, the byte count a batch start needs.
size_t used(const std::vector<uint8_t>& batch, void* end) {
    return size_t(static_cast<uint8_t*>(end) - batch.data());
}

TEST(Ajm, BatchAndInstanceErrors) {
    decoding_context c;
    std::vector<uint8_t> batch(1024, 0);
    EXPECT_EQ(ajm_batch_start(c.id, batch.data(), 12, 0, nullptr, nullptr), malformed);
    EXPECT_EQ(ajm_batch_start(9, batch.data(), 16, 0, nullptr, nullptr), int32_t(0x80930002));

    // The first job (instance 0) runs; the second has a chunk of type 5.
    sideband first, second;
    void* end = job_control(batch.data(), 0, ajm_flag_reset, nullptr, 0, first.bytes, 8, nullptr);
    uint8_t* second_job = static_cast<uint8_t*>(end);
    end = job_control(second_job, 0, ajm_flag_reset, nullptr, 0, second.bytes, 8, nullptr);
    // A job opens with an 8-byte header, so byte 8 is the low byte of its first chunk's ident,
    // where the chunk type sits.
    second_job[8] = 5;
    uint8_t error[32];
    // The fill shows which fields the start really writes: the zero expected at offset 24 could
    // otherwise be left over from before.
    std::memset(error, 0xAA, sizeof error);
    EXPECT_EQ(c.run(batch, used(batch, end), error), malformed);
    // The start failed, so run() did not wait, yet the first job's result is already there: jobs
    // ahead of the malformed one take effect before the error is returned. The second sideband
    // keeps its initial zeros.
    EXPECT_EQ(first.result(), ajm_result_invalid_instance);
    EXPECT_EQ(second.result(), 0u);
    EXPECT_EQ(ajm_read<int32_t>(error), malformed);
    EXPECT_EQ(ajm_read<uint64_t>(error + 8), reinterpret_cast<uint64_t>(second_job));
    // The record names the failing job twice: by address at offset 8 and by its byte offset in the
    // batch at 16.
    EXPECT_EQ(ajm_read<uint32_t>(error + 16), uint32_t(second_job - batch.data()));
    EXPECT_EQ(ajm_read<uint64_t>(error + 24), 0u);

    uint32_t id = 0;
    // Flags of 0 lack a revision, which has a code of its own. The three calls after it share one
    // code for a bad argument: sample format 3, codec 24 and a null id pointer. In `revision | 3
    // << 7` the shift binds first, so the revision stays valid there.
    EXPECT_EQ(ajm_instance_create(c.id, 0, 0, &id), int32_t(0x8093000B));
    EXPECT_EQ(ajm_instance_create(c.id, 0, revision | 3 << 7, &id), int32_t(0x80930005));
    EXPECT_EQ(ajm_instance_create(c.id, 24, revision, &id), int32_t(0x80930005));
    EXPECT_EQ(ajm_instance_create(c.id, 0, revision, nullptr), int32_t(0x80930005));
    // Codec 0 is MP3, registered by the context already, so this is the duplicate case; codec 5
    // below was not registered.
    EXPECT_EQ(ajm_module_register(c.id, 0, 0), int32_t(0x80930009));
    EXPECT_EQ(ajm_module_unregister(c.id, 5), int32_t(0x8093000A));
    EXPECT_EQ(ajm_instance_destroy(c.id, 0), int32_t(0x80930003));
    EXPECT_EQ(ajm_instance_destroy(c.id, 77), int32_t(0x80930003));

    // A destroyed instance answers as an invalid one.
    const uint32_t mp3 = c.instance(ajm_codec_mp3, revision);
    EXPECT_EQ(ajm_instance_codec(mp3), 0u);
    EXPECT_EQ(ajm_instance_destroy(c.id, mp3), 0);
    end = job_control(batch.data(), mp3, ajm_flag_reset, nullptr, 0, first.bytes, 8, nullptr);
    // A bad instance is the job's error, not the batch's: the start returns 0 and the sideband
    // carries the failure.
    EXPECT_EQ(c.run(batch, used(batch, end)), 0);
    EXPECT_EQ(first.result(), ajm_result_invalid_instance);

    // 16,383 instance slots.
    uint32_t last = 0;
    // An id keeps its slot in the low 14 bits and its codec above them. 14 bits give 16,384
    // values, and slot 0 is not handed out, which leaves 16,383; the last one is 0x3FFF. The MP3
    // instance destroyed above must not hold a slot here, or the final creation could fail.
    for (int i = 0; i < 16383; ++i) ASSERT_EQ(ajm_instance_create(c.id, ajm_codec_atrac9, revision, &last), 0) << i;
    EXPECT_EQ(ajm_instance_codec(last), 1u);
    EXPECT_EQ(last & 0x3FFF, 16383u);
    EXPECT_EQ(ajm_instance_create(c.id, ajm_codec_atrac9, revision, &last), int32_t(0x80930007));

    uint32_t batch_id = 0;
    // A batch of zero bytes is valid and still gets an id. The first wait uses that id up, so the
    // second finds no such batch.
    ASSERT_EQ(ajm_batch_start(c.id, batch.data(), 0, 0, nullptr, &batch_id), 0);
    EXPECT_EQ(ajm_batch_wait(c.id, batch_id, 0, nullptr), 0);
    EXPECT_EQ(ajm_batch_wait(c.id, batch_id, 0, nullptr), int32_t(0x80930004));
}

TEST(Ajm, JobBuildersWriteTheConsolesLayout) {
    // The fill is neither zero nor an expected value, so a field the builder skips shows up. Each
    // builder call below writes from `base` again, and `word` and `quad` read whichever job was
    // built last.
    std::vector<uint8_t> b(256, 0xEE);
    uint8_t* base = b.data();
    auto word = [&](size_t at) { return ajm_read<uint32_t>(base + at); };
    auto quad = [&](size_t at) { return ajm_read<uint64_t>(base + at); };
    const uint64_t flags = 0xFFFF'FFFF'FFFF'FFFFull;
    // The addresses are plain numbers: the builder records them without reading through them. All
    // flag bits are set so that the checks show which ones the builder keeps.
    void* end = job_run(base, 0x4005, flags, reinterpret_cast<void*>(0x1000), 0x20, reinterpret_cast<void*>(0x2000),
                        0x40, reinterpret_cast<void*>(0x3000), 0x18, reinterpret_cast<void*>(0x4000));
    // Header, return address (ident at 8), input (24), flags (40), output (48) and sideband (64)
    // make 80 bytes. The size stored at offset 4 leaves out the header: 72.
    ASSERT_EQ(used(b, end), 8u + 16 + 16 + 8 + 16 + 16);
    // The instance id starts at bit 6 and is masked to 20 bits; the bits below hold the job's
    // type, 0 here and 7 for an inline job.
    EXPECT_EQ(word(0), (0x4005u << 6) & 0x3FFFFC0u);
    EXPECT_EQ(word(4), 72u);
    EXPECT_EQ(word(8), 6u);
    EXPECT_EQ(quad(16), 0x4000u);
    EXPECT_EQ(word(24), 1u);
    EXPECT_EQ(word(28), 0x20u);
    EXPECT_EQ(quad(32), 0x1000u);
    // Flag bits 45 to 47 move down by 26 to bits 19 to 21, so the word is 0x380004. Bits 0 to 12
    // go in the next word as 0x1FFF.
    EXPECT_EQ(word(40), 4u | (0xE00000000000ull >> 26));  // the high flags ride in the ident
    EXPECT_EQ(word(44), 0x1FFFu);
    EXPECT_EQ(word(48), 17u);
    EXPECT_EQ(word(64), 18u);
    EXPECT_EQ(word(68), 0x18u);

    end = job_control(base, 0x80000, flags, nullptr, 8, nullptr, 16, nullptr);
    // The null return address drops its 16-byte chunk, so the control buffer comes straight after
    // the header. Null control and sideband buffers keep their chunks.
    EXPECT_EQ(used(b, end), 8u + 16 + 8 + 16);
    EXPECT_EQ(word(8), 2u);
    // The flag mask of a control job depends on the instance. For 0x80000 it is 0xC0018007, whose
    // shifted value 0x30 lies outside 0x180000, so the ident is a bare 3. Instance 7 below keeps
    // bits 45 and 46 in the ident and 0xE7FF in the flags word.
    EXPECT_EQ(word(24), 3u | ((0xC0018007ull >> 26) & 0x180000));
    EXPECT_EQ(word(28), 0xC0018007u);
    end = job_control(base, 7, flags, nullptr, 8, nullptr, 16, nullptr);
    EXPECT_EQ(word(24), 3u | 0x180000u);
    EXPECT_EQ(word(28), 0xE7FFu);

    const ajm_buffer_entry inputs[2] = {{0x10, 3, 0}, {0x20, 5, 0}}, outputs[1] = {{0x30, 7, 0}};
    end = job_run_split(base, 1, 0, inputs, 2, outputs, 1, nullptr, 0, nullptr);
    // Every input entry gets a chunk of its own, at 8 and 24, with its size 4 bytes in. Two inputs
    // push the flags to 40 and the output to 48; the null sideband still takes 16 bytes.
    EXPECT_EQ(used(b, end), 8u + 16 * 2 + 8 + 16 + 16);
    EXPECT_EQ(word(12), 3u);
    EXPECT_EQ(word(28), 5u);
    EXPECT_EQ(word(40), 4u);
    EXPECT_EQ(word(48), 17u);

    void* data = nullptr;
    const char text[5] = "abcd";
    // The text is copied into the batch behind the 8-byte header and its length rounded up to 8,
    // so 5 bytes take 16 in all. `data` receives the address of the copy, not of the source.
    end = job_inline(base, text, 5, &data);
    EXPECT_EQ(used(b, end), 16u);
    EXPECT_EQ(word(0), 7u);
    EXPECT_EQ(word(4), 8u);
    EXPECT_EQ(data, base + 8);
    EXPECT_EQ(std::memcmp(base + 8, text, 5), 0);
}

// One run job over all of `input` into `output`: its sideband.
sideband run_job(decoding_context& c, uint32_t instance, uint64_t flags, const std::string& input, size_t offset,
                 size_t size, void* output, size_t output_size) {
    // One job without a return address takes 64 bytes. The job writes into the local `s`, so it
    // may be returned only once run() has waited; the const_cast is there because the builders
    // take plain void pointers.
    std::vector<uint8_t> batch(256);
    sideband s;
    void* end = job_run(batch.data(), instance, flags, const_cast<char*>(input.data() + offset), size, output,
                        output_size, s.bytes, sizeof s.bytes, nullptr);
    EXPECT_EQ(c.run(batch, used(batch, end)), 0);
    return s;
}

sideband control_job(decoding_context& c, uint32_t instance, uint64_t flags, const void* control, size_t size) {
    std::vector<uint8_t> batch(256);
    sideband s;
    void* end = job_control(batch.data(), instance, flags, const_cast<void*>(control), size, s.bytes, sizeof s.bytes,
                            nullptr);
    EXPECT_EQ(c.run(batch, used(batch, end)), 0);
    return s;
}

std::string lame_file() {
    // A full-scale square wave: its decode overshoots full scale.
    const std::string wav = test_media::file(
        "square.wav", "ffmpeg -v error -f lavfi -i \"aevalsrc='if(lt(mod(t*330\\,1)\\,0.5)\\,0.99\\,-0.99)|"
                      "if(lt(mod(t*330\\,1)\\,0.5)\\,0.99\\,-0.99)':s=44100:d=1.2\" -f wav \"$OUT\"");
    // LAME notes the encoder's delay and padding in the first frame, and that is what lets a
    // decoder cut the output back to the source's exact length.
    return test_media::file("square.mp3", "lame --silent -b 128 '" + wav + "' \"$OUT\"");
}

std::vector<float> ffmpeg_decode(const std::string& path) {
    const std::string pcm = test_media::output_of("ffmpeg -v error -i '" + path + "' -f f32le -");
    // Raw native floats with the channels interleaved, so the vector holds two entries for each
    // stereo sample.
    std::vector<float> v(pcm.size() / 4);
    std::memcpy(v.data(), pcm.data(), v.size() * 4);
    return v;
}

TEST(AjmMp3, LameFileDecodesGaplessAsFfmpegDoes) {
    const std::string path = lame_file();
    ASSERT_FALSE(path.empty());
    const std::string mp3 = test_support::read_whole_file(path);
    const std::vector<float> reference = ffmpeg_decode(path);
    const size_t source_samples = size_t(44100 * 1.2);
    ASSERT_EQ(reference.size(), source_samples * 2);

    decoding_context c;
    // 44,100 * 1.2 is 52,920 samples per channel. The spare room is filled with 7.0, a value
    // clamped output cannot contain, so a write past the end is seen at out[reference.size()].
    std::vector<float> out(source_samples * 2 + 4096, 7.0f);
    const uint32_t f32 = c.instance(ajm_codec_mp3, revision | f32_output);
    const sideband s = run_job(c, f32, ajm_flag_multiple_frames | ajm_flag_stream | ajm_flag_gapless, mp3, 0,
                               mp3.size(), out.data(), out.size() * 4);
    // With the multiple-frames flag the job goes on until its input is used up, and reports that
    // as partial input. Here it marks the normal end, not a failure.
    EXPECT_EQ(s.result(), ajm_result_partial_input);
    EXPECT_EQ(s.word(8), mp3.size());                     // every byte consumed
    EXPECT_EQ(s.word(12), source_samples * 2 * 4);        // exactly the source's samples written
    EXPECT_EQ(ajm_read<uint64_t>(s.bytes + 16), source_samples);
    EXPECT_EQ(s.word(24), 0u);                            // nothing remains
    size_t differ = 0;
    // The runtime clamps float output while ffmpeg keeps the overshoot, so the reference is
    // clamped first. The comparison is then exact, without tolerance.
    for (size_t i = 0; i < reference.size(); ++i) differ += out[i] != std::clamp(reference[i], -1.0f, 1.0f);
    EXPECT_EQ(differ, 0u);
    EXPECT_EQ(out[reference.size()], 7.0f);

    // The same stream as s16 and s32.
    std::vector<int16_t> s16(source_samples * 2);
    std::vector<int32_t> s32(source_samples * 2);
    // New instances start at the head of the stream. These jobs lack the gapless flag, yet they
    // are compared with the trimmed reference index by index: the tag's trimming must apply
    // without the flag.
    run_job(c, c.instance(ajm_codec_mp3, revision), ajm_flag_multiple_frames, mp3, 0, mp3.size(), s16.data(),
            s16.size() * 2);
    run_job(c, c.instance(ajm_codec_mp3, revision | s32_output), ajm_flag_multiple_frames, mp3, 0, mp3.size(),
            s32.data(), s32.size() * 4);
    size_t clipped = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        const float v = std::clamp(reference[i], -1.0f, 1.0f);
        clipped += v == 1.0f;
        // Both conversions truncate toward zero: 0.5 gives 16383, not 16384. The s32 one goes
        // through double because a float rounds 2147483647 up to 2^31, which would overflow at v
        // == 1.
        ASSERT_EQ(s16[i], int16_t(v * 32767.0f)) << i;
        ASSERT_EQ(s32[i], int32_t(double(v) * 2147483647.0)) << i;
    }
    EXPECT_GT(clipped, 0u);  // the loud tone decodes past full scale, which s16 gives as 32767
}

TEST(AjmMp3, JobResultsAtTheEdges) {
    // Without a Xing frame or ID3 tag the first byte is an audio frame's header and no gapless
    // information comes from the file, so the skips below are just those the test sets.
    const std::string path = test_media::file(
        "cbr.mp3", "ffmpeg -v error -f lavfi -i 'sine=frequency=440:duration=1.5' -c:a libmp3lame -ac 2 -ar 44100 "
                   "-b:a 128k -write_xing 0 -id3v2_version 0 -f mp3 \"$OUT\"");
    ASSERT_FALSE(path.empty());
    const std::string mp3 = test_support::read_whole_file(path);
    mp3_frame_info info;
    size_t three = 0;
    for (int i = 0; i < 3; ++i) {
        // The frames are measured one by one because at 44.1 kHz their size varies with padding:
        // 128 kbit/s averages 417.96 bytes.
        ASSERT_EQ(runtime_mp3_parse(reinterpret_cast<const uint8_t*>(mp3.data()) + three, mp3.size() - three, true,
                                    true, &info), 0);
        three += info.frame_size;
    }
    decoding_context c;
    // Room for four stereo frames while three go in, so the input, not the output, ends the job.
    std::vector<float> out(1152 * 2 * 4);
    const uint32_t i = c.instance(ajm_codec_mp3, revision | f32_output);
    sideband s = run_job(c, i, ajm_flag_multiple_frames | ajm_flag_stream, mp3, 0, three, out.data(), out.size() * 4);
    EXPECT_EQ(s.result(), ajm_result_partial_input);
    EXPECT_EQ(s.word(8), three);
    EXPECT_EQ(s.word(24), 3u);  // frames of this job

    // An output buffer smaller than one frame consumes nothing.
    s = run_job(c, i, ajm_flag_stream, mp3, 0, three, out.data(), 1152 * 8 - 4);
    EXPECT_EQ(s.result(), ajm_result_output_full);
    EXPECT_EQ(s.word(8), 0u);

    // A reset, then a skip of 1105 samples from a 1152-sample frame.
    s = control_job(c, i, ajm_flag_reset, nullptr, 0);
    EXPECT_EQ(s.result(), 0u);
    EXPECT_EQ(s.internal(), 0);
    // A total of 0 sets no limit; the second word is the samples to skip.
    const uint32_t gapless[2] = {0, 1105};
    s = control_job(c, i, ajm_flag_gapless, gapless, 8);
    EXPECT_EQ(s.result(), 0u);
    // The whole file is offered, but without the multiple-frames flag one frame is decoded and the
    // result is 0. Of its 1152 samples 1105 are skipped, leaving 47 * 2 channels * 4 bytes = 376.
    s = run_job(c, i, ajm_flag_stream | ajm_flag_gapless | ajm_flag_codec_info, mp3, 0, mp3.size(), out.data(),
                out.size() * 4);
    EXPECT_EQ(s.result(), 0u);
    EXPECT_EQ(s.word(12), 47u * 2 * 4);
    EXPECT_EQ(ajm_read<uint16_t>(s.bytes + 30), 1105);  // skipped
    const auto* first = reinterpret_cast<const uint8_t*>(mp3.data());
    // The codec record follows the stream and gapless ones, hence offset 32. The header's bytes
    // read as one big-endian word; the first is cast so that shifting it by 24 cannot overflow an
    // int.
    EXPECT_EQ(s.word(32), uint32_t(first[0]) << 24 | first[1] << 16 | first[2] << 8 | first[3]);  // header word
    EXPECT_EQ(s.bytes[36], 0);  // no CRC

    // A gapless total below what was consumed is refused.
    const uint32_t total[2] = {10, 0};
    s = control_job(c, i, ajm_flag_gapless, total, 8);
    EXPECT_EQ(s.result(), 0u);
    s = run_job(c, i, ajm_flag_multiple_frames, mp3, 0, three, out.data(), out.size() * 4);
    const uint32_t smaller[2] = {5, 0};
    s = control_job(c, i, ajm_flag_gapless, smaller, 8);
    EXPECT_EQ(s.result(), ajm_result_invalid_gapless);

    // Bytes that are no frame.
    const std::string junk(64, '\x11');
    s = run_job(c, i, 0, junk, 0, junk.size(), out.data(), out.size() * 4);
    EXPECT_EQ(s.result(), ajm_result_decode_failed);
}

// Audio bytes later in a stream that happen to form a valid tag change nothing: a frame of silence, then one
// holding a tag (delay 500, total 100), then silence again, decode to three whole frames.
TEST(AjmMp3, GaplessInformationComesFromTheFirstFrameOnly) {
    std::string stream;
    for (int k = 0; k < 3; ++k) {
        // The header describes 128 kbit/s at 44.1 kHz without padding: 144 * 128000 / 44100 =
        // 417.96, cut to 417 bytes. Zeros after it mean a frame with no audio data, so the tag
        // placed at byte 40 is not read as sound.
        std::string frame(417, '\0');
        frame.replace(0, 4, "\xFF\xFB\x90\x64", 4);
        if (k == 1) {
            const uint8_t tag[9] = {0xB4, 0x01, 0xF4, 0, 0, 0, 100, 0, 0};
            std::memcpy(frame.data() + 40, tag, 9);
            // The checksum belongs right behind the nine bytes it covers: 40 + 9 = 49.
            frame[49] = char(runtime_mp3_tag_crc(tag, 9));
            mp3_frame_info info;
            // Proves the tag is one the parser accepts at the head of a stream. Without this check
            // the test could pass merely because the tag was malformed.
            ASSERT_EQ(runtime_mp3_parse(reinterpret_cast<const uint8_t*>(frame.data()), 417, true, true, &info), 0);
            ASSERT_EQ(info.gapless_kind, uint32_t(mp3_gapless_tagged));
        }
        stream += frame;
    }
    decoding_context c;
    std::vector<float> out(1152 * 2 * 4);
    const sideband s = run_job(c, c.instance(ajm_codec_mp3, revision | f32_output),
                               ajm_flag_multiple_frames | ajm_flag_stream, stream, 0, stream.size(), out.data(),
                               out.size() * 4);
    EXPECT_EQ(s.result(), ajm_result_partial_input);
    // Had the tag been obeyed, its total of 100 would have cut the output short; three whole
    // frames are 27,648 bytes.
    EXPECT_EQ(s.word(12), 3u * 1152 * 2 * 4);
}

}  // namespace
