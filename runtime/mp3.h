// MP3 frames: the header and gapless-information parser, and one-frame decoding on FFmpeg's MP3 decoder.
#pragma once

#include <cstddef>
#include <cstdint>

// The game's frame-parse record (40 bytes).
struct mp3_frame_info {
    uint64_t frame_size;
    uint32_t channels;
    uint32_t samples;  // per channel
    uint32_t bitrate;  // bits per second
    uint32_t sample_rate;
    uint32_t encoder_delay;
    uint32_t frame_count;
    uint32_t total_samples;
    uint32_t gapless_kind;  // mp3_gapless_*
};
static_assert(sizeof(mp3_frame_info) == 40);

enum : uint32_t {
    mp3_gapless_none = 0,
    mp3_gapless_lame = 1,
    mp3_gapless_vbri = 2,
    mp3_gapless_tagged = 3,
    mp3_gapless_vbri_tagged = 4,
};

// 0, or -1 when the bytes do not begin with a usable frame header.
int runtime_mp3_parse(const uint8_t* data, uint64_t size, bool parse_tags, bool require_layer3, mp3_frame_info* info);

// The tagged frame's 8-bit check over `size` bytes.
uint8_t runtime_mp3_tag_crc(const uint8_t* data, size_t size);

struct mp3_decoder;
mp3_decoder* runtime_mp3_open();
void runtime_mp3_close(mp3_decoder* decoder);
void runtime_mp3_reset(mp3_decoder* decoder);
// Decodes the bytes of one frame into interleaved f32: samples per channel, or -1.
int runtime_mp3_decode(mp3_decoder* decoder, const uint8_t* data, uint64_t size, float* output,
                       int max_samples_per_channel, int* channels);
