// MP3 decoding through audio decoding batches (run jobs with multiple frames, s16 output, as a game's audio thread
// issues them) against libavcodec in the same process decoding the same frames of the same 10-minute stereo file,
// one frame a packet, to interleaved s16. Both decode from memory; prints both wall times (best of three) and
// their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "platform/file.h"
#include "runtime/ajm.h"
#include "runtime/mp3.h"
#include "tests/support/run_process.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_of(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

int shell(const std::string& command) {
    test_support::scratch_directory scratch{"ajm-bench"};
    return test_support::run_process({"sh", "-c", command}, scratch.path()).status;
}

// Decodes the whole file: the number of output bytes.
uint64_t decode_with_jobs(const std::string& mp3) {
    uint32_t context = 0, instance = 0;
    ajm_initialize(0, &context);
    ajm_module_register(context, ajm_codec_mp3, 0);
    ajm_instance_create(context, ajm_codec_mp3, 1, &instance);
    std::vector<uint8_t> batch(256), output(1152 * 2 * 2 * 32);
    uint8_t sideband[64];
    uint64_t at = 0, written = 0;
    while (at < mp3.size()) {
        const uint64_t size = std::min<uint64_t>(mp3.size() - at, 64 * 1024);
        void* end = job_run(batch.data(), instance, ajm_flag_multiple_frames | ajm_flag_stream,
                            const_cast<char*>(mp3.data() + at), size, output.data(), output.size(), sideband,
                            sizeof sideband, nullptr);
        uint32_t id = 0;
        ajm_batch_start(context, batch.data(), uint32_t(static_cast<uint8_t*>(end) - batch.data()), 0, nullptr, &id);
        ajm_batch_wait(context, id, 0, nullptr);
        const uint32_t consumed = ajm_read<uint32_t>(sideband + 8);
        written += ajm_read<uint32_t>(sideband + 12);
        if (consumed == 0) break;
        at += consumed;
    }
    ajm_finalize(context);
    return written;
}

// The conversion the decoding jobs apply, so that both sides differ only in how they reach the decoder.
int16_t to_s16(float v) {
    return int16_t(std::clamp(v, -1.0f, 1.0f) * 32767.0f);
}

// The reference: the file's frames found by their headers, each sent to libavcodec's MP3 decoder as one packet (in
// a padded buffer), the decoded planes interleaved into s16. The number of output bytes.
uint64_t decode_with_libavcodec(const std::string& mp3) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MP3);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (avcodec_open2(context, codec, nullptr) < 0) return 0;
    std::vector<uint8_t> input(8192 + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::vector<int16_t> output(1152 * 2);
    const auto* data = reinterpret_cast<const uint8_t*>(mp3.data());
    uint64_t at = 0, written = 0;
    mp3_frame_info info{};
    while (at < mp3.size() && runtime_mp3_parse(data + at, mp3.size() - at, false, false, &info) == 0) {
        const uint64_t size = std::min<uint64_t>(info.frame_size, mp3.size() - at);
        if (size == 0 || size > 8192) break;
        std::copy_n(data + at, size, input.begin());
        std::fill_n(input.begin() + long(size), AV_INPUT_BUFFER_PADDING_SIZE, uint8_t{0});
        packet->data = input.data();
        packet->size = int(size);
        at += size;
        if (avcodec_send_packet(context, packet) < 0) continue;
        while (avcodec_receive_frame(context, frame) == 0) {
            const int channels = frame->ch_layout.nb_channels, samples = frame->nb_samples;
            const bool planar = av_sample_fmt_is_planar(AVSampleFormat(frame->format));
            if (output.size() < size_t(samples) * size_t(channels)) output.resize(size_t(samples) * size_t(channels));
            for (int i = 0; i < samples; ++i)
                for (int c = 0; c < channels; ++c)
                    output[size_t(i) * size_t(channels) + size_t(c)] =
                        to_s16(reinterpret_cast<const float*>(frame->data[planar ? c : 0])[planar ? i : i * channels + c]);
            written += uint64_t(samples) * uint64_t(channels) * 2;
            av_frame_unref(frame);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = (argc > 1 ? std::string(argv[1]) : platform::temp_directory()) + "/zeltor_bench_10min.mp3";
    if (!platform::file_exists(path.c_str()) &&
        shell("ffmpeg -v error -f lavfi -i 'sine=frequency=440:duration=600' -ac 2 -c:a libmp3lame -b:a 192k -id3v2_version 0 '" +
              path + "'") != 0) {
        std::fprintf(stderr, "cannot make %s with ffmpeg\n", path.c_str());
        return 1;
    }
    const std::string mp3 = test_support::read_whole_file(path);
    double reference = 1e9, jobs = 1e9;
    uint64_t bytes = 0, reference_bytes = 0;
    for (int round = 0; round < 3; ++round) {
        clock_type::time_point start = clock_type::now();
        reference_bytes = decode_with_libavcodec(mp3);
        reference = std::min(reference, seconds_of(start));
        start = clock_type::now();
        bytes = decode_with_jobs(mp3);
        jobs = std::min(jobs, seconds_of(start));
    }
    std::printf("MP3 10 min stereo: libavcodec in process %.3f s (%llu bytes of s16), run jobs %.3f s (%llu bytes), "
                "ratio %.2f (bar 1.25)\n",
                reference, (unsigned long long)reference_bytes, jobs, (unsigned long long)bytes, jobs / reference);
    return 0;
}
