// MP3 frames. The parser reads the MPEG audio frame header and, in a stream's first frame, the gapless information
// that encoders leave there (Xing or Info with a LAME tag, VBRI, or a CRC-protected tag in the ancillary data). The
// decoder is FFmpeg's, fed one frame at a time.
#include "runtime/mp3.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "runtime/ffmpeg_packet.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

// The values are the header's two-bit version field, so a version indexes the tables below
// directly.
enum mpeg_version { mpeg25 = 0, reserved_version = 1, mpeg2 = 2, mpeg1 = 3 };

// In Hz, by version and the header's rate index. The reserved version's zeros make the parser
// reject such a header.
constexpr uint32_t sample_rates[4][3] = {
    {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

// Layer III bitrates in kbit/s by version and index; 0 is not allowed.
constexpr uint32_t bitrates[4][16] = {
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 0, 0, 0, 0, 0, 0, 0},
    {},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
};

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

// The 12 bits at `bit` (most significant first), zero past `limit` bytes.
uint32_t read12(const uint8_t* data, uint64_t bit, uint64_t limit) {
    uint32_t v = 0;
    for (int i = 0; i < 12; ++i, ++bit) {
        const uint64_t byte = bit / 8;
        // The bounds test comes before the read, so a frame cut short yields zero bits instead of
        // reading past the buffer.
        const uint32_t b = byte < limit ? (data[byte] >> (7 - bit % 8)) & 1 : 0;
        v = v << 1 | b;
    }
    return v;
}

// Where the frame's main data ends: the first byte after the side information and the granules' main data.
uint64_t tag_position(const uint8_t* data, uint64_t limit, bool is_mpeg1, uint32_t channels) {
    // Counted in bits from the end of the 4-byte header; this skips the fields ahead of the first
    // granule's 12-bit main data length.
    uint64_t position = is_mpeg1 ? (channels == 1 ? 18 : 20) : (channels == 1 ? 9 : 10);
    // A clear protection bit means that a 16-bit CRC sits between the header and the side
    // information.
    if ((data[1] & 1) == 0) position += 16;
    uint64_t sum = 0;
    const int granules = is_mpeg1 ? 2 : 1;
    for (int g = 0; g < granules; ++g)
        for (uint32_t c = 0; c < channels; ++c) {
            sum += read12(data, 32 + position, limit);
            position += is_mpeg1 ? 59 : 63;
        }
    // Rounded up to a whole byte. For MPEG-1 stereo without CRC and with empty granules, position
    // is 20 + 4 * 59 = 256 bits, so the tag is at 4 + 32 = 36.
    const uint64_t tag = 4 + (position + sum + 7) / 8;
    return std::min(tag, limit);
}

// Expects the header fields of `info` to be filled already. Whatever is not found keeps its zero,
// which for the kind is mp3_gapless_none.
void parse_tags(const uint8_t* data, uint64_t size, mp3_frame_info* info) {
    const uint64_t limit = std::min<uint64_t>(info->frame_size, size);
    if (limit <= 4) return;
    const bool is_mpeg1 = info->samples == 1152;
    const uint64_t t = tag_position(data, limit, is_mpeg1, info->channels);
    auto fits = [&](uint64_t at, uint64_t n) { return at + n <= limit; };

    if (fits(t, 8) && (std::memcmp(data + t, "Xing", 4) == 0 || std::memcmp(data + t, "Info", 4) == 0)) {
        const uint8_t f = data[t + 7];
        if (f & 1) {
            if (!fits(t, 12)) return;
            info->frame_count = be32(data + t + 8);
        }
        // The optional fields before the LAME tag are present only when their flag is set. With
        // all four flags the tag starts 8 + 112 = 120 bytes after `t`.
        const uint64_t lame = t + 8 + (f & 1 ? 4 : 0) + (f & 2 ? 4 : 0) + (f & 4 ? 100 : 0) + (f & 8 ? 4 : 0);
        // Without a LAME tag a frame count read above stays, but the kind remains none.
        if (!fits(lame, 24) || std::memcmp(data + lame, "LAME", 4) != 0) return;
        // Delay and padding are 12 bits each, packed in three bytes: 24 04 50 (hex) gives delay
        // 0x240 = 576 and padding 0x450 = 1104.
        const uint32_t delay = uint32_t(data[lame + 21]) << 4 | data[lame + 22] >> 4;
        const uint32_t padding = uint32_t(data[lame + 22] & 15) << 8 | data[lame + 23];
        if ((f & 1) && info->frame_count)
            info->total_samples = info->frame_count * info->samples - delay - padding;
        info->encoder_delay = info->samples + delay + 529;
        info->gapless_kind = mp3_gapless_lame;
        return;
    }
    if (fits(t, 26) && std::memcmp(data + t, "VBRI", 4) == 0) {
        info->encoder_delay = be16(data + t + 6);
        info->gapless_kind = mp3_gapless_vbri;
        // The following frame may carry the CRC-protected tag. It is parsed into a record of its
        // own, so only its delay and total are merged here.
        if (info->frame_size <= size) {
            mp3_frame_info next;
            if (runtime_mp3_parse(data + info->frame_size, size - info->frame_size, true, false, &next) == 0 &&
                next.gapless_kind == mp3_gapless_tagged) {
                info->encoder_delay += next.encoder_delay;
                info->total_samples = next.total_samples;
                info->gapless_kind = mp3_gapless_vbri_tagged;
            }
        }
        return;
    }
    // The tag takes 10 bytes: the marker 0xB4, a 16-bit delay, a 32-bit total, two more checked
    // bytes and the check. The first marker decides: when its check fails, the search ends without
    // gapless information.
    for (uint64_t i = t; i + 9 < limit; ++i) {
        if (data[i] != 0xB4) continue;
        if (runtime_mp3_tag_crc(data + i, 9) == data[i + 9]) {
            info->encoder_delay = be16(data + i + 1);
            info->total_samples = be32(data + i + 3);
            info->gapless_kind = mp3_gapless_tagged;
        }
        return;
    }
}

}  // namespace

// Bits enter most significant first. The polynomial is applied when the incoming bit equals the
// bit shifted out, so from 0xFF a first bit of 1 gives 0xFE ^ 0x45 = 0xBB.
uint8_t runtime_mp3_tag_crc(const uint8_t* data, size_t size) {
    uint8_t reg = 0xFF;
    for (size_t i = 0; i < size; ++i)
        for (int b = 7; b >= 0; --b) {
            const uint8_t bit = (data[i] >> b) & 1, top = reg >> 7;
            reg = uint8_t(reg << 1);
            if (bit == top) reg ^= 0x45;
        }
    return reg;
}

int runtime_mp3_parse(const uint8_t* data, uint64_t size, bool tags, bool require_layer3, mp3_frame_info* info) {
    // The frame sync is eleven set bits. Returns up to here leave `info` untouched; the one for a
    // bad rate or bitrate leaves it zeroed.
    if (size < 4 || !data || !info || data[0] != 0xFF || data[1] < 0xE0) return -1;
    if (require_layer3 && ((data[1] >> 1) & 3) != 1) return -1;
    *info = {};
    const int version = (data[1] >> 3) & 3;
    const uint32_t rate_index = (data[2] >> 2) & 3;
    // Index 3 has no column in the table and must not reach it.
    const uint32_t rate = rate_index < 3 ? sample_rates[version][rate_index] : 0;
    const uint32_t bitrate = bitrates[version][data[2] >> 4] * 1000;
    if (rate == 0 || bitrate == 0) return -1;
    const bool is_mpeg1 = version == mpeg1;
    info->channels = data[3] >= 0xC0 ? 1 : 2;
    info->samples = is_mpeg1 ? 1152 : 576;
    info->bitrate = bitrate;
    info->sample_rate = rate;
    // The division rounds down and the padding bit adds a byte: 128000 * 144 / 44100 gives 417, or
    // 418 with padding. The header is included.
    info->frame_size = uint64_t(bitrate) * (is_mpeg1 ? 144 : 72) / rate + ((data[2] >> 1) & 1);
    // Must come last, since it reads the frame size, samples and channels set above.
    if (tags) parse_tags(data, size, info);
    return 0;
}

// ---- Decoder ------------------------------------------------------------------------------------------------------

struct mp3_decoder {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    padded_packet_buffer input;

    // FFmpeg's free functions accept null pointers, so a decoder that was only partly set up can
    // be destroyed too.
    ~mp3_decoder() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
};

mp3_decoder* runtime_mp3_open() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MP3);
    if (!codec) return nullptr;
    // Owned until release, so a failed step below frees what was already allocated.
    auto d = std::make_unique<mp3_decoder>();
    d->context = avcodec_alloc_context3(codec);
    d->packet = av_packet_alloc();
    d->frame = av_frame_alloc();
    if (!d->context || !d->packet || !d->frame || avcodec_open2(d->context, codec, nullptr) < 0) return nullptr;
    return d.release();
}

void runtime_mp3_close(mp3_decoder* decoder) { delete decoder; }

void runtime_mp3_reset(mp3_decoder* decoder) {
    // Drops what the decoder kept from earlier frames, so that it does not carry over into data
    // from another position.
    if (decoder) avcodec_flush_buffers(decoder->context);
}

int runtime_mp3_decode(mp3_decoder* d, const uint8_t* data, uint64_t size, float* output, int max_samples,
                       int* channels) {
    if (!d || !d->input.fill(d->packet, data, size)) return -1;
    if (avcodec_send_packet(d->context, d->packet) < 0) return -1;
    int total = 0;
    for (;;) {
        const int r = avcodec_receive_frame(d->context, d->frame);
        // The decoder wants more input, which is the normal end; the total may be 0 when the
        // packet produced no samples.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return total;
        if (r < 0) return -1;
        const AVFrame* f = d->frame;
        const int c = f->ch_layout.nb_channels, n = f->nb_samples;
        const auto format = AVSampleFormat(f->format);
        // Checked before writing. `output` needs room for `max_samples` times the channel count.
        if (c < 1 || c > 2 || total + n > max_samples) return -1;
        const bool planar = av_sample_fmt_is_planar(format);
        const bool is_s16 = format == AV_SAMPLE_FMT_S16 || format == AV_SAMPLE_FMT_S16P;
        if (!is_s16 && format != AV_SAMPLE_FMT_FLT && format != AV_SAMPLE_FMT_FLTP) return -1;
        float* out = output + size_t(total) * c;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < c; ++j) {
                // Planar formats keep each channel in its own plane. For sample 5 of the second
                // stereo channel that is plane 1, index 5; interleaved, it is plane 0, index 11.
                const int plane = planar ? j : 0, index = planar ? i : i * c + j;
                out[i * c + j] = is_s16 ? float(reinterpret_cast<const int16_t*>(f->data[plane])[index]) / 32768.0f
                                        : reinterpret_cast<const float*>(f->data[plane])[index];
            }
        *channels = c;
        total += n;
        av_frame_unref(d->frame);
    }
}
