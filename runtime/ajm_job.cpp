// One audio decoding job: the instance's control flags, then frame after frame from the job's input into its
// output buffers in the instance's sample format, honouring the gapless skip and length, and the job's results in
// its sideband output. Sizes and offsets from the game's records are kept in 64 bits, and nothing is read past the
// input or written past an output or the sideband.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/ajm.h"

namespace {

// Room for the largest decoded frame in the widest sample format: 1152 MP3 samples * 2 channels *
// 4 bytes = 9216. The ATRAC9 limit of 2048 values needs at most 2048 * 4 = 8192 bytes after
// conversion. Raise the three constants together.
constexpr size_t work_bytes = 9216;
constexpr uint32_t max_atrac9_values = 2048;
constexpr int max_mp3_samples = 1152;

// The converters write float for any format that is neither s16 nor s32, so 4 bytes holds for
// those as well.
uint32_t sample_bytes(uint32_t format) { return format == ajm_s16 ? 2 : 4; }

// The output buffers as one stream of bytes.
struct output_cursor {
    const ajm_buffer* buffers;
    uint32_t count;
    uint32_t index = 0;
    uint64_t offset = 0;
    // Set by ajm_run_job to the sum of the buffer sizes; frame_step checks it before it decodes.
    uint64_t left = 0;  // bytes still free in all buffers

    // Splits data across buffers wherever they end, even inside a sample. With buffers of 6 and 10
    // bytes, a write of 8 puts 6 in the first and 2 in the second, leaving index 1 and offset 2.
    // Callers keep size within `left`; bytes beyond the last buffer would be dropped without a
    // sign.
    void write(const uint8_t* data, uint64_t size) {
        while (size && index < count) {
            const uint64_t room = buffers[index].size - offset;
            const uint64_t n = std::min(room, size);
            if (n) std::memcpy(buffers[index].address + offset, data, size_t(n));
            data += n;
            size -= n;
            offset += n;
            left -= n;
            // An empty buffer also ends up here with n = 0, so the loop moves on and does not
            // spin.
            if (offset == buffers[index].size) {
                ++index;
                offset = 0;
            }
        }
    }
};

// Lives for one job. What must survive until the next job, such as the gapless counters and the
// place in the superframe, is in the instance it refers to.
struct job_state {
    ajm_instance& instance;
    const ajm_job& job;
    // Any bit set here stops decoding: frame_step returns before the decoder runs, even when the
    // bit came from the control block.
    uint32_t result = 0;
    int32_t internal = 0;
    uint32_t frames = 0;
    const uint8_t* input = nullptr;
    uint64_t input_total = 0;
    uint64_t input_left = 0;
    // Backs `input` when the job has several input buffers, so it must not change once `input`
    // points into it.
    std::vector<uint8_t> joined;
    output_cursor output{nullptr, 0};
    uint64_t output_total = 0;

    const uint8_t* position() const { return input + (input_total - input_left); }
    void advance(uint64_t n) { input_left -= std::min(n, input_left); }
};

// A total of 0 means that the stream has no length limit, not that it is empty.
bool gapless_total_set(const ajm_instance& i) { return i.gapless.total != 0; }

// Changes the length and skip in mid-stream but keeps what was already used up. With total 1000
// and remaining 400, 600 samples are out: a new total of 800 leaves 200, while 500 is refused with
// a result flag and the old values stay.
void apply_gapless_block(ajm_instance& i, uint32_t total, uint16_t skip, uint32_t& result) {
    auto& g = i.gapless;
    // A total of 0 beside a nonzero skip means "change the skip only". If both are 0, both are
    // cleared, provided nothing of them has been used yet.
    if (!(total == 0 && skip != 0)) {
        if (total < g.total - g.remaining) result |= ajm_result_invalid_gapless;
        else {
            // A smaller total makes the unsigned difference wrap, and the addition wraps it back:
            // 400 + (800 - 1000) gives 200.
            g.remaining += total - g.total;
            g.total = total;
        }
    }
    // A skip of 0 beside a nonzero total leaves the current skip alone.
    if (skip != 0 || total == 0) {
        if (skip < uint16_t(g.skip - g.remaining_skip)) result |= ajm_result_invalid_gapless;
        else {
            g.remaining_skip = uint16_t(g.remaining_skip + skip - g.skip);
            g.skip = skip;
        }
    }
}

// The blocks have no tags of their own: the job flags say which are present, and their order is
// fixed as format, gapless, resample, initialize. A block moved or left out here would shift the
// reading of those after it.
void read_control(job_state& s) {
    const ajm_buffer& c = s.job.control;
    if (!c.address || !c.size) return;
    const uint8_t* at = c.address;
    const uint8_t* end = c.address + c.size;
    auto fits = [&](uint64_t n) { return uint64_t(end - at) >= n; };
    // The format block is only stepped over, as is the resample block below; neither changes the
    // instance.
    if ((s.job.flags & ajm_flag_format) && fits(24)) at += 24;
    if ((s.job.flags & ajm_flag_gapless) && fits(8)) {
        apply_gapless_block(s.instance, ajm_read<uint32_t>(at), ajm_read<uint16_t>(at + 4), s.result);
        at += 8;
    }
    if ((s.job.flags & ajm_flag_resample) && fits(8)) at += 8;
    if ((s.job.flags & ajm_flag_initialize) && fits(8) && s.instance.codec == ajm_codec_atrac9) {
        // Only the first 4 bytes of the 8-byte block are used. They stay in the instance because a
        // later reset builds its decoder from them.
        std::memcpy(s.instance.config, at, 4);
        ajm_atrac9_initialize(s.instance);
    }
}

// A RIFF header at the input position: its "fmt " configures the decoder, "fact" sets the gapless values, and the
// input moves to the start of "data".
void read_riff(job_state& s) {
    ajm_instance& i = s.instance;
    const uint8_t* riff = s.position();
    const uint64_t left = s.input_left;
    // 12 bytes of RIFF header and 8 of a first chunk header are the least that can be walked.
    if (left < 20) {
        s.advance(12);
        i.samples_output = 0;
        return;
    }
    for (uint64_t at = 12;;) {
        // No "data" chunk in this input: everything walked over is consumed, and advance() stops
        // at the end if a chunk claims more than there is.
        if (at + 8 > left) {
            s.advance(at);
            i.samples_output = 0;
            return;
        }
        const uint8_t* chunk = riff + at;
        // Widened to 64 bits so that a huge chunk size cannot wrap `at` back into the buffer.
        const uint64_t size = ajm_read<uint32_t>(chunk + 4);
        const uint64_t data = at + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 52 && data + 52 <= left) {
            std::memcpy(i.config, chunk + 8 + 44, 4);
            ajm_atrac9_initialize(i);
        } else if (std::memcmp(chunk, "fact", 4) == 0 && size >= 12 && data + 12 <= left) {
            i.gapless.total = i.gapless.remaining = ajm_read<uint32_t>(chunk + 8);
            i.gapless.skip = i.gapless.remaining_skip = ajm_read<uint16_t>(chunk + 12);
            i.gapless.skipped = 0;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            s.advance(data);
            i.samples_output = 0;
            return;
        }
        at = data + size;
    }
}

// Header of the MP3 frame at the input position: false when the step stops.
bool read_mp3_header(job_state& s) {
    ajm_instance& i = s.instance;
    if (s.input_left < 4) {
        s.result |= ajm_result_partial_input;
        return false;
    }
    mp3_frame_info f;
    const uint8_t* at = s.position();
    // Only a stream's first frame carries gapless information; read in later frames, audio bytes that happen to
    // look like a tag would reset the stream's skip and length halfway through.
    const bool tags = !(i.codec_flags & 1) && i.mp3_frames_parsed == 0;
    if (runtime_mp3_parse(at, std::min<uint64_t>(s.input_left, 0xFFFFFFFFu), tags, true, &f) != 0) {
        s.result |= ajm_result_decode_failed;
        return false;
    }
    // Refreshed from every frame header, so frame_step sizes its output for this very frame, and
    // bytes_needed becomes the whole MP3 frame.
    i.info.channels = int32_t(f.channels);
    i.info.sample_rate = int32_t(f.sample_rate);
    i.info.frame_samples = int32_t(f.samples);
    i.info.frames_per_superframe = 1;
    i.info.superframe_size = int32_t(f.frame_size);
    i.bytes_needed = int32_t(f.frame_size);
    // Packed with the first stream byte on top, the order in which write_sideband picks out the
    // header bits.
    i.mp3_header = uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
    i.mp3_bitrate = f.bitrate;
    ++i.mp3_frames_parsed;
    // Replaces values set by a control block, and takes effect in this same step, before the skip
    // is applied.
    if (f.encoder_delay || f.total_samples) {
        i.gapless.total = i.gapless.remaining = f.total_samples;
        i.gapless.skip = i.gapless.remaining_skip = uint16_t(f.encoder_delay);
        i.gapless.skipped = 0;
    }
    return s.result == 0;
}

template <typename T>
void put(uint8_t* out, size_t index, T v) {
    // memcpy lets the byte buffer hold any sample type without aliasing or alignment trouble.
    std::memcpy(out + index * sizeof(T), &v, sizeof(T));
}

// Converts n frames from frame k of the decoded samples into the output format, in `out`.
size_t convert_atrac9(const ajm_instance& i, const int16_t* decoded, uint32_t k, uint32_t n, uint8_t* out) {
    const uint32_t c = uint32_t(i.info.channels);
    // Planar output is laid out per decoded frame, not per job: with n = 256 and 2 channels, the
    // second channel starts at index 256 of this block, where interleaved output would have it at
    // index 1.
    const bool planar = i.codec_flags & 0x100;
    for (uint32_t f = 0; f < n; ++f)
        for (uint32_t j = 0; j < c; ++j) {
            const int16_t v = decoded[(k + f) * c + j];
            const size_t at = planar ? size_t(j) * n + f : size_t(f) * c + j;
            if (i.output_format == ajm_s16) put<int16_t>(out, at, v);
            else if (i.output_format == ajm_s32) put<int32_t>(out, at, int32_t(v) * 65536);
            else put<float>(out, at, float(v) / 32768.0f);
        }
    return size_t(n) * c * sample_bytes(i.output_format);
}

size_t convert_mp3(const ajm_instance& i, const float* decoded, uint32_t k, uint32_t n, uint8_t* out) {
    const uint32_t c = uint32_t(i.info.channels);
    for (size_t at = 0; at < size_t(n) * c; ++at) {
        // Decoded MP3 can overshoot full scale, and an out-of-range float cast to an integer is
        // undefined.
        const float v = std::clamp(decoded[size_t(k) * c + at], -1.0f, 1.0f);
        if (i.output_format == ajm_s16) put<int16_t>(out, at, int16_t(v * 32767.0f));
        else if (i.output_format == ajm_s32) put<int32_t>(out, at, int32_t(double(v) * 2147483647.0));
        else put<float>(out, at, v);
    }
    return size_t(n) * c * sample_bytes(i.output_format);
}

// Decodes and drops the rest of the superframe, then moves the input past what is left of it.
void finish_superframe(job_state& s, bool drain, int16_t* scratch) {
    ajm_instance& i = s.instance;
    // At least 1, so that the remainders below never divide by zero.
    const int32_t frames = std::max(i.info.frames_per_superframe, 1);
    if (drain) {
        // The stream's length ended inside a superframe; its other frames are decoded only to
        // reach the next one. The scratch buffer may be overwritten, as frame_step has already
        // written its samples out.
        while (i.frame_index % frames != 0 && s.input_left > 0) {
            int32_t used = 0;
            if (i.atrac9->decode(s.position(), s.input_left, i.frame_index, scratch, &used) != 0) break;
            ajm_count_frame();
            s.advance(uint64_t(used));
            i.bytes_needed -= used;
            ++i.frame_index;
        }
    }
    if (i.frame_index % frames != 0 && !drain) return;
    // bytes_needed now holds the unread tail of the superframe. If 1000 bytes held 4 frames of
    // 240, 40 are left to pass before the count returns to 1000.
    s.advance(uint64_t(std::max(i.bytes_needed, 0)));
    i.bytes_needed = i.info.superframe_size;
    i.frame_index = 0;
}

// One frame step: false when the step stopped.
bool frame_step(job_state& s) {
    ajm_instance& i = s.instance;
    auto& g = i.gapless;
    // A looping instance that has played its full length starts another pass: length and skip are
    // restored, while the decoder itself is not reset.
    if (i.gapless_loop && g.total != 0 && g.remaining == 0) {
        g.remaining = g.total;
        g.remaining_skip = g.skip;
        g.skipped = 0;
        i.samples_output = 0;
    }
    const bool is_mp3 = i.codec == ajm_codec_mp3;
    if (!is_mp3 && (i.codec_flags & 1) && s.input_left >= 4 && std::memcmp(s.position(), "RIFF", 4) == 0)
        read_riff(s);
    // Must come before the size checks, since the header supplies the channel count and
    // bytes_needed they use.
    if (is_mp3 && !read_mp3_header(s)) return false;
    if (!i.ready) {
        s.result |= ajm_result_not_initialized;
        return false;
    }
    const uint32_t channels = uint32_t(std::max(i.info.channels, 0));
    const uint64_t frame_bytes = uint64_t(channels) * sample_bytes(i.output_format);
    // Demands room for all this frame will yield before any of it is consumed. An MP3 frame of
    // 1152 samples with 529 to skip yields 623, or 2492 bytes in 16-bit stereo. Past the end of
    // the length nothing is written, so no room is asked for.
    if (!(gapless_total_set(i) && g.remaining == 0)) {
        uint64_t needed = uint64_t(std::max(i.info.frame_samples - int32_t(g.remaining_skip), 0));
        if (gapless_total_set(i)) needed = std::min<uint64_t>(needed, g.remaining);
        if (s.output.left < needed * frame_bytes) s.result |= ajm_result_output_full;
    }
    if (s.input_left < uint64_t(std::max(i.bytes_needed, 0))) s.result |= ajm_result_partial_input;
    if (s.result) return false;

    alignas(16) uint8_t decoded[work_bytes];
    alignas(16) uint8_t converted[work_bytes];
    uint32_t d = 0;
    int32_t used = 0;
    if (is_mp3) {
        int got_channels = 0;
        const int n = runtime_mp3_decode(i.mp3, s.position(), uint64_t(i.bytes_needed),
                                         reinterpret_cast<float*>(decoded), max_mp3_samples, &got_channels);
        // Consumed before the outcome is checked, so a bad MP3 frame is passed over; a failed
        // ATRAC9 frame below leaves the input where it was.
        s.advance(uint64_t(i.bytes_needed));
        i.bytes_needed = 0;
        if (n < 0 || (n > 0 && uint32_t(got_channels) != channels)) {
            ++s.frames;
            s.internal = -1;
            s.result |= ajm_result_decode_failed;
            return false;
        }
        ajm_count_frame();
        d = uint32_t(n);
    } else {
        if (channels * uint32_t(std::max(i.info.frame_samples, 0)) > max_atrac9_values) {
            ++s.frames;
            s.result |= ajm_result_decode_failed;
            return false;
        }
        const int32_t code = i.atrac9->decode(s.position(), s.input_left, i.frame_index,
                                              reinterpret_cast<int16_t*>(decoded), &used);
        if (code != 0) {
            ++s.frames;
            s.internal = code;
            s.result |= ajm_result_decode_failed;
            return false;
        }
        i.bytes_needed -= used;
        ajm_count_frame();
        d = uint32_t(i.info.frame_samples);
    }

    // The skip can span frames: with 1500 to skip and 1152 per frame, the first frame is dropped
    // whole and the second loses 348 and yields 804.
    const uint32_t k = std::min<uint32_t>(d, g.remaining_skip);
    g.remaining_skip = uint16_t(g.remaining_skip - k);
    uint32_t n = d - k;
    const uint32_t remaining_before = g.remaining;
    if (gapless_total_set(i)) n = std::min(n, g.remaining);
    if (frame_bytes) n = uint32_t(std::min<uint64_t>(n, s.output.left / frame_bytes));
    const size_t bytes = is_mp3 ? convert_mp3(i, reinterpret_cast<const float*>(decoded), k, n, converted)
                                : convert_atrac9(i, reinterpret_cast<const int16_t*>(decoded), k, n, converted);
    s.output.write(converted, bytes);
    g.skipped = uint16_t(g.skipped + d - n);
    if (gapless_total_set(i)) g.remaining -= n;

    if (!is_mp3) {
        s.advance(uint64_t(used));
        ++i.frame_index;
        // Compares with the value from before the subtraction: true when this frame reached the
        // end of the length, and also when the end had been reached earlier.
        const bool drain = gapless_total_set(i) && remaining_before == n;
        finish_superframe(s, drain, reinterpret_cast<int16_t*>(decoded));
    }
    i.samples_output += n;
    ++s.frames;
    return true;
}

uint32_t channel_mask(int32_t channels) {
    // Indexed by channels - 1. Counts of 3, 5 and 7 have no mask and report 0, like counts out of
    // range.
    constexpr uint32_t masks[8] = {0x4, 0x3, 0, 0x33, 0, 0x60F, 0, 0x63F};
    return channels >= 1 && channels <= 8 ? masks[channels - 1] : 0;
}

uint32_t bitrate_of(const ajm_instance& i) {
    if (i.codec == ajm_codec_mp3) return i.mp3_bitrate;
    const uint64_t per = uint64_t(std::max(i.info.frames_per_superframe, 0)) * uint64_t(std::max(i.info.frame_samples, 0));
    if (per == 0) return 0;
    // Bits per second: a 768-byte superframe of 4 * 256 samples at 48000 Hz gives 768 * 48000 * 8
    // / 1024 = 288000.
    return uint32_t(uint64_t(std::max(i.info.superframe_size, 0)) * uint64_t(std::max(i.info.sample_rate, 0)) * 8 / per);
}

// The sideband records after the result, each where it fits.
void write_sideband(const job_state& s, uint8_t* cursor, uint8_t* end) {
    const ajm_instance& i = s.instance;
    const uint64_t flags = s.job.flags;
    // A record that is not requested or does not fit takes no space, so later ones move up. The
    // order of the emit calls is therefore the layout the game reads.
    auto emit = [&](uint64_t flag, const void* record, size_t size) {
        if (!(flags & flag) || uint64_t(end - cursor) < size) return;
        std::memcpy(cursor, record, size);
        cursor += size;
    };
    struct {
        uint32_t consumed, written;
        uint64_t samples;
    } stream{uint32_t(s.input_total - s.input_left), uint32_t(s.output_total - s.output.left), i.samples_output};
    emit(ajm_flag_stream, &stream, 16);
    const uint32_t format[6] = {uint32_t(i.info.channels), channel_mask(i.info.channels), uint32_t(i.info.sample_rate),
                                i.output_format, bitrate_of(i), 0};
    emit(ajm_flag_format, format, 24);
    struct {
        uint32_t remaining;
        uint16_t remaining_skip, skipped;
    } gapless{i.gapless.remaining, i.gapless.remaining_skip, i.gapless.skipped};
    emit(ajm_flag_gapless, &gapless, 8);
    const uint32_t multiple[2] = {s.frames, 0};
    emit(ajm_flag_multiple_frames, multiple, 8);
    uint8_t info[16] = {};
    if (i.codec == ajm_codec_mp3) {
        const uint32_t h = i.mp3_header;
        std::memcpy(info, &h, 4);
        info[4] = ((h >> 16) & 1) == 0;
        info[5] = (h >> 6) & 3;
        info[6] = (h >> 4) & 3;
        info[7] = (h >> 3) & 1;
        info[8] = (h >> 2) & 1;
        info[9] = h & 3;
    } else {
        const uint32_t words[4] = {uint32_t(i.info.superframe_size), uint32_t(i.info.frames_per_superframe),
                                   uint32_t(i.bytes_needed), uint32_t(i.info.frame_samples)};
        std::memcpy(info, words, 16);
    }
    emit(ajm_flag_codec_info, info, 16);
}

}  // namespace

void ajm_atrac9_initialize(ajm_instance& i) {
    i.atrac9 = runtime_atrac9_create();
    // On failure `info` keeps its earlier values, and frame_step refuses to decode because `ready`
    // is 0.
    i.ready = i.atrac9 && i.atrac9->init(i.config) == 0;
    if (i.ready) i.info = i.atrac9->codec_info();
    i.frame_index = 0;
    i.bytes_needed = i.info.superframe_size;
    if (ajm_trace_allowed())
        std::printf("Audio trace: ATRAC9 init %s: %d ch, %d Hz, frame %d samples, %d frames/superframe, superframe %d "
                    "bytes, format %d, flags %#x\n",
                    i.ready ? "ok" : "FAILED", i.info.channels, i.info.sample_rate, i.info.frame_samples,
                    i.info.frames_per_superframe, i.info.superframe_size, int(i.output_format), i.codec_flags);
}

void ajm_run_job(ajm_instance* instances, const ajm_job& job) {
    uint8_t* result_record = nullptr;
    uint8_t* cursor = nullptr;
    uint8_t* end = nullptr;
    if (job.sideband.address && job.sideband.size) {
        cursor = job.sideband.address;
        end = cursor + job.sideband.size;
        if (job.sideband.size >= 8) {
            result_record = cursor;
            std::memset(result_record, 0, 8);
            cursor += 8;
        }
    }
    // Tested before the slot is masked out, since 0x80000 & 0x3FFF is 0 and would be reported as
    // an invalid instance.
    if (job.instance_id == ajm_reserved_instance) {
        if (cursor) std::memset(cursor, 0, size_t(end - cursor));
        return;
    }
    auto write_result = [&](uint32_t flags, int32_t internal) {
        if (!result_record) return;
        std::memcpy(result_record, &flags, 4);
        std::memcpy(result_record + 4, &internal, 4);
    };
    // The low 14 bits stay within the 16,384 slots; higher bits of the id are ignored, so 0x4005
    // means slot 5.
    const uint32_t slot = job.instance_id & 0x3FFF;
    if (slot == 0 || !instances[slot].in_use) {
        write_result(ajm_result_invalid_instance, 0);
        return;
    }
    ajm_instance& i = instances[slot];
    job_state s{i, job};

    // Runs before read_control so that a gapless block in the same job meets untouched counters
    // and is not refused for samples played earlier.
    if (job.flags & ajm_flag_reset) {
        i.samples_output = 0;
        i.gapless.remaining = i.gapless.total;
        i.gapless.remaining_skip = i.gapless.skip;
        i.gapless.skipped = 0;
        if (i.codec == ajm_codec_atrac9 && i.ready) ajm_atrac9_initialize(i);
        if (i.codec == ajm_codec_mp3) {
            runtime_mp3_reset(i.mp3);
            // Lets the next frame's gapless information be read again.
            i.mp3_frames_parsed = 0;
        }
    }
    read_control(s);

    for (uint32_t b = 0; b < job.input_count; ++b) s.input_total += job.inputs[b].size;
    if (job.input_count == 1) {
        s.input = job.inputs[0].address;
    } else if (job.input_count > 1) {
        // Joined because a frame may straddle two buffers, while the parser and decoders take one
        // contiguous range. A single buffer is read in place.
        s.joined.reserve(size_t(s.input_total));
        for (uint32_t b = 0; b < job.input_count; ++b)
            s.joined.insert(s.joined.end(), job.inputs[b].address, job.inputs[b].address + job.inputs[b].size);
        s.input = s.joined.data();
    }
    if (!s.input) s.input_total = 0;
    s.input_left = s.input_total;
    s.output = output_cursor{job.outputs, job.output_count};
    for (uint32_t b = 0; b < job.output_count; ++b) s.output_total += job.outputs[b].size;
    s.output.left = s.output_total;

    // A job without input still applies its reset and control block and reports its sideband.
    if (s.input_total > 0) {
        // A step that returns false has set a result bit, so a multi-frame job normally ends with
        // partial input or output full once it has used up its buffers.
        while (frame_step(s) && (job.flags & ajm_flag_multiple_frames)) {
        }
    }
    if (s.result && ajm_trace_allowed())
        std::printf("Audio trace: Ajm job instance %u flags %#llx -> result %#x internal %d; input %llu/%llu used, "
                    "output %llu/%llu written, frames %u\n",
                    job.instance_id, (unsigned long long)job.flags, s.result, s.internal,
                    (unsigned long long)(s.input_total - s.input_left), (unsigned long long)s.input_total,
                    (unsigned long long)(s.output_total - s.output.left), (unsigned long long)s.output_total,
                    s.frames);
    write_result(s.result, s.internal);
    if (cursor) write_sideband(s, cursor, end);
}
