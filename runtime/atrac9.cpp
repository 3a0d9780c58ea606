// ATRAC9 on FFmpeg's decoder. FFmpeg takes the configuration word inside a 12-byte extradata block (a version
// word, the configuration word, four zero bytes) and the superframe size as the block alignment.
#include "runtime/atrac9.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "runtime/ffmpeg_packet.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

namespace {

// Indexed by the upper four bits of the configuration word's second byte, as is
// frame_sample_powers.
constexpr int32_t sample_rates[16] = {11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000,
                                      44100, 48000, 64000, 88200, 96000, 128000, 176400, 192000};
constexpr int32_t frame_sample_powers[16] = {6, 6, 7, 7, 7, 8, 8, 8, 6, 6, 7, 7, 7, 8, 8, 8};
// A zero marks a channel index that runtime_atrac9_config_info() refuses.
constexpr int32_t config_channels[8] = {1, 2, 2, 6, 8, 4, 0, 0};
constexpr int max_frames = 4;
constexpr int max_frame_samples = 256;

// Full scale 1.0 becomes 32768, one more than an int16_t holds, so the clamp comes before the cast
// and gives 32767.
int16_t to_s16(float v) {
    const float scaled = std::nearbyint(v * 32768.0f);
    return int16_t(std::clamp(scaled, -32768.0f, 32767.0f));
}

class ffmpeg_atrac9 final : public atrac9_decoder {
public:
    ~ffmpeg_atrac9() override { release(); }

    int32_t init(const uint8_t config[4]) override {
        // Releasing first lets init() be called again on the same object. A refused configuration
        // then leaves context_ null, which decode() turns into an error.
        release();
        if (!runtime_atrac9_config_info(config, &info_)) return atrac9_error_config;
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ATRAC9);
        context_ = codec ? avcodec_alloc_context3(codec) : nullptr;
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (!context_ || !packet_ || !frame_) return atrac9_error_ffmpeg;
        // av_mallocz zeroes the block, so the version word needs just its low byte and the last
        // four bytes stay zero. The padding is for FFmpeg's readers, which may read past the end,
        // and is not counted in extradata_size. The context owns the block, and
        // avcodec_free_context() frees it.
        context_->extradata = static_cast<uint8_t*>(av_mallocz(12 + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!context_->extradata) return atrac9_error_ffmpeg;
        context_->extradata_size = 12;
        context_->extradata[0] = 2;
        std::memcpy(context_->extradata + 4, config, 4);
        context_->block_align = info_.superframe_size;
        context_->sample_rate = info_.sample_rate;
        av_channel_layout_default(&context_->ch_layout, info_.channels);
        if (avcodec_open2(context_, codec, nullptr) < 0) return atrac9_error_ffmpeg;
        return 0;
    }

    atrac9_codec_info codec_info() const override { return info_; }

    int32_t decode(const uint8_t* input, uint64_t available, int32_t frame_index, int16_t* output,
                   int32_t* bytes_used) override {
        if (!context_ || frame_index < 0 || frame_index >= info_.frames_per_superframe) return atrac9_error_ffmpeg;
        // Frame 0 is the call that reads `input`; later frames are copied out of samples_ and
        // ignore `input` and `available`. They fail until a frame 0 has succeeded.
        if (frame_index == 0 && decode_superframe(input, available) != 0) return atrac9_error_ffmpeg;
        if (!superframe_ready_) return atrac9_error_ffmpeg;
        const size_t frame_values = size_t(info_.frame_samples) * info_.channels;
        std::memcpy(output, samples_.data() + frame_index * frame_values, frame_values * sizeof(int16_t));
        // The last frame reports whatever the earlier shares leave, so the shares add up to
        // superframe_size exactly.
        const int32_t share = info_.superframe_size / info_.frames_per_superframe;
        *bytes_used = frame_index == info_.frames_per_superframe - 1
                          ? info_.superframe_size - share * (info_.frames_per_superframe - 1)
                          : share;
        // After the last frame the result is spent, and the next call has to start at frame 0.
        if (frame_index == info_.frames_per_superframe - 1) superframe_ready_ = false;
        return 0;
    }

private:
    int decode_superframe(const uint8_t* input, uint64_t available) {
        // Cleared before anything can fail, so that a bad superframe never leaves the previous
        // one's samples to be served.
        superframe_ready_ = false;
        if (available < uint64_t(info_.superframe_size)) return -1;
        if (!input_.fill(packet_, input, uint64_t(info_.superframe_size))) return -1;
        if (avcodec_send_packet(context_, packet_) < 0) return -1;
        const int c = info_.channels;
        const size_t wanted = size_t(info_.frame_samples) * info_.frames_per_superframe;
        samples_.assign(wanted * c, 0);
        size_t got = 0;
        // One packet may come out as several FFmpeg frames, so the loop reads until the decoder
        // asks for more input. Another negative code is a decoding failure.
        for (int r; (r = avcodec_receive_frame(context_, frame_)) != AVERROR(EAGAIN) && r != AVERROR_EOF;) {
            if (r < 0) return -1;
            const size_t n = size_t(frame_->nb_samples);
            // Checked before the copy: the planes are read as float, one per channel, and `got + n
            // <= wanted` keeps the writes inside samples_.
            const bool ok = frame_->format == AV_SAMPLE_FMT_FLTP && frame_->ch_layout.nb_channels == c &&
                            got + n <= wanted;
            if (ok)
                for (size_t i = 0; i < n; ++i)
                    for (int j = 0; j < c; ++j)
                        samples_[(got + i) * c + j] = to_s16(reinterpret_cast<const float*>(frame_->data[j])[i]);
            av_frame_unref(frame_);
            if (!ok) return -1;
            got += n;
        }
        if (got != wanted) return -1;
        superframe_ready_ = true;
        return 0;
    }

    // FFmpeg's free functions accept null and set the pointer to null, so this also serves a
    // half-finished init() and repeated calls.
    void release() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&context_);
        superframe_ready_ = false;
    }

    atrac9_codec_info info_{};
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    padded_packet_buffer input_;
    std::vector<int16_t> samples_;
    bool superframe_ready_ = false;
};

std::unique_ptr<atrac9_decoder> make_ffmpeg_atrac9() { return std::make_unique<ffmpeg_atrac9>(); }

std::atomic<atrac9_factory> factory{make_ffmpeg_atrac9};

}  // namespace

// For the bytes FE 72 15 50, the rate index is 7 (48000 Hz, 256 samples a frame) and the channel
// index 1 (2 channels). The low half 0x1550 gives 170 + 1 = 171 bytes a frame and 1 << 2 = 4
// frames, so a superframe has 684 bytes.
bool runtime_atrac9_config_info(const uint8_t config[4], atrac9_codec_info* info) {
    if (config[0] != 0xFE || (config[1] & 1) != 0) return false;
    const int rate_index = config[1] >> 4, channel_index = (config[1] >> 1) & 7;
    const uint32_t low = uint32_t(config[2]) << 8 | config[3];
    const int32_t frame_bytes = int32_t(low >> 5) + 1;
    const int32_t frames = 1 << ((low >> 3) & 3);
    const int32_t channels = config_channels[channel_index];
    const int32_t frame_samples = 1 << frame_sample_powers[rate_index];
    // Nothing is written to `info` before this check, so a refused word leaves it unchanged. The
    // two-bit field can also give 8 frames, which is refused here.
    if (channels == 0 || frame_samples > max_frame_samples || frames > max_frames) return false;
    info->channels = channels;
    info->channel_config_index = channel_index;
    info->sample_rate = sample_rates[rate_index];
    info->superframe_size = frame_bytes * frames;
    info->frames_per_superframe = frames;
    info->frame_samples = frame_samples;
    info->word_length = 16;
    std::memcpy(&info->config_data, config, 4);
    return true;
}

std::unique_ptr<atrac9_decoder> runtime_atrac9_create() { return factory.load()(); }

void runtime_atrac9_set_factory(atrac9_factory f) { factory.store(f ? f : make_ffmpeg_atrac9); }
