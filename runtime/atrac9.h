// ATRAC9 decoding for the audio decoding jobs: codec information from the configuration word, and a decoder that
// serves one frame at a time. The decoder runs on FFmpeg's ATRAC9 decoder, which decodes whole superframes: each
// superframe is decoded once, at its first frame, and its frames are then served from the result, each reporting
// its share of the superframe's bytes as used so that the callers' superframe bookkeeping holds.
#pragma once

#include <cstdint>
#include <memory>

// The codec information record (eight i32).
struct atrac9_codec_info {
    int32_t channels;
    int32_t channel_config_index;
    int32_t sample_rate;
    int32_t superframe_size;
    int32_t frames_per_superframe;
    int32_t frame_samples;
    int32_t word_length;
    int32_t config_data;  // the configuration word's four bytes
};

// The internal code of every failure inside FFmpeg (opening its decoder, decoding a superframe, an output that does
// not have the configured shape).
constexpr int32_t atrac9_error_ffmpeg = 0x7F000001;
// The internal code of a configuration word whose fields are not a valid configuration.
constexpr int32_t atrac9_error_config = 0x7F000002;

// Reads the configuration word's fields: false when they are not a valid configuration.
bool runtime_atrac9_config_info(const uint8_t config[4], atrac9_codec_info* info);

class atrac9_decoder {
public:
    virtual ~atrac9_decoder() = default;
    // 0 when the configuration is taken, else an internal code.
    virtual int32_t init(const uint8_t config[4]) = 0;
    virtual atrac9_codec_info codec_info() const = 0;
    // Decodes frame `frame_index` of the superframe that `input` is inside (at frame 0, its start, with `available`
    // bytes there) into interleaved 16-bit samples: 0 with the bytes the frame used, or an internal code.
    virtual int32_t decode(const uint8_t* input, uint64_t available, int32_t frame_index, int16_t* output,
                           int32_t* bytes_used) = 0;
};

using atrac9_factory = std::unique_ptr<atrac9_decoder> (*)();

// A new decoder, from the FFmpeg factory unless a test has put another in place.
std::unique_ptr<atrac9_decoder> runtime_atrac9_create();
void runtime_atrac9_set_factory(atrac9_factory factory);  // null: FFmpeg's again
