// The video player's media source decoding a 1080p H.264 clip into guest buffers (decode, NV12 conversion, copy,
// clock gating off) against ffmpeg's command line decoding the same file to nothing, single-threaded and with its
// default threads; and the NV12 copy into the console layout against memcpy of the same bytes. Prints the rates and
// their ratios (best of three each).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/libraries/avplayer/avplayer_source.h"
#include "core/libraries/videodec/video_utils.h"
#include "tests/core/libraries/avplayer/avplayer_test_support.h"
#include "tests/support/run_process.h"

namespace {

using namespace avplayer_test;
using clock_type = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a run cannot skew a rate.
double seconds_of(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// The sync mode is a constant that keeps clock gating off, so pictures come as fast as they can be
// decoded. The events are dropped because the polling loop in source_rate learns of the end from
// IsActive instead.
struct NoGating : AvPlayerStateCallback {
    int32_t GetSyncMode() override { return 1; }
    void OnWarning(uint32_t) override {}
    void OnError() override {}
    void OnEOF() override {}
};

// Pictures per second through the media source, and the number of pictures.
std::pair<double, size_t> source_rate(const std::vector<uint8_t>& clip) {
    // The allocator, the file and the state are declared before the source, so they are destroyed
    // after it and outlive whatever use its destructor makes of them.
    HostAllocator allocator;
    MemoryFile file(clip);
    NoGating state;
    AvPlayerSource source(state);
    AvPlayerInitData data{};
    data.memory_replacement = allocator.Record();
    data.file_replacement = file.Record();
    data.num_output_video_framebuffers = 8;
    // The steps run in this order and stop at the first that fails. A failure yields a rate of 0,
    // which best_of_three ranks below a real measurement.
    if (!source.Init(data, "bench.mp4") || !source.FindStreams() || !source.EnableStream(0)) return {0, 0};
    // Opening the clip and finding its streams stay outside the timing; Start and all that follows
    // are inside it.
    const auto start = clock_type::now();
    if (!source.Start()) return {0, 0};
    size_t pictures = 0;
    // GetVideoData returning false means either that no picture is ready yet or that the stream is
    // over, and IsActive tells the two apart. The wait yields rather than sleeps, since a sleep
    // could outlast the next picture's arrival and lower the rate.
    for (;;) {
        AvPlayerFrameInfoEx picture{};
        if (source.GetVideoData(picture)) {
            ++pictures;
        } else if (!source.IsActive()) {
            break;
        } else {
            std::this_thread::yield();
        }
    }
    return {double(pictures) / seconds_of(start), pictures};
}

// The command line's real time for decoding the file to nothing, from its -benchmark line.
double command_line_seconds(const std::string& path, const std::string& threads) {
    test_support::scratch_directory scratch{"avplayer-bench"};
    // The null output discards the decoded pictures, so no encoder or file writing is timed. A
    // thread count of "0" leaves the choice to ffmpeg.
    const test_support::process_result r = test_support::run_process(
        {"ffmpeg", "-hide_banner", "-nostats", "-benchmark", "-threads", threads, "-i", path, "-f", "null", "-"}, scratch.path());
    const std::string text = r.out + r.err;  // ffmpeg writes its -benchmark line on standard error
    std::smatch m;
    // Output without an rtime figure gives 0 seconds, which the caller must check before dividing.
    if (!std::regex_search(text, m, std::regex("rtime=([0-9.]+)s"))) return 0;
    // Group 1 holds the digits alone: "rtime=2.500s" gives 2.5.
    return std::stod(m[1]);
}

// The largest value wins, so `measure` must return a rate and not a time. It is called three
// times, and whatever it assigns to captured variables is left from the last call.
double best_of_three(auto measure) {
    double best = 0;
    for (int i = 0; i < 3; ++i) best = std::max(best, measure());
    return best;
}

// Bytes per second of `copy` over `repeats` runs.
double bytes_per_second(uint64_t bytes, int repeats, auto copy) {
    // One interval spans all the repeats, so the cost of reading the clock is spread over them.
    const auto start = clock_type::now();
    for (int i = 0; i < repeats; ++i) copy();
    // The conversion comes first, so the product is formed in floating point and cannot overflow
    // an integer.
    return double(bytes) * repeats / seconds_of(start);
}

void copy_rates(int w, int h) {
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_NV12;
    frame->width = w;
    frame->height = h;
    // Format, width and height must be set before this call, which sizes the planes from them.
    // Line sizes are rounded up to 64 bytes: 1920 and 1280 stay as they are, while 720 becomes
    // 768, so that frame's rows have padding between them.
    av_frame_get_buffer(frame, 64);
    const uint64_t size = Libraries::Videodec::NV12ImageSize(uint32_t(w), uint32_t(h));
    // Filling both vectors here touches their pages, so first-use page faults stay out of the
    // timed copies.
    std::vector<uint8_t> destination(size), source(size, 7);
    const int repeats = 300;
    double copy = 0, reference = 0;
    // The two sides alternate within each round, so a slow drift in the machine's speed affects
    // both.
    for (int i = 0; i < 3; ++i) {
        copy = std::max(copy, bytes_per_second(size, repeats, [&] {
            Libraries::Videodec::CopyNV12Data(destination.data(), size, frame);
        }));
        reference = std::max(reference, bytes_per_second(size, repeats, [&] {
            std::memcpy(destination.data(), source.data(), size);
            // Tells the compiler that the destination's memory is read here. Without it the memcpy
            // could be dropped, as nothing else uses its result.
            asm volatile("" : : "r"(destination.data()) : "memory");
        }));
    }
    std::printf("CopyNV12Data %dx%d (line size %d): %.2f GB/s, memcpy of the same %llu bytes %.2f GB/s, ratio %.2f\n", w,
                h, frame->linesize[0], copy / 1e9, (unsigned long long)size, reference / 1e9, copy / reference);
    av_frame_free(&frame);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : platform::temp_directory() + "/zeltor_bench_avplayer";
    const std::string path = dir + "/bench1080.mp4";
    // An existing clip is reused, so a change to the script that makes it takes effect only once
    // the file is deleted.
    if (!platform::file_exists(path.c_str())) {
        test_support::scratch_directory scratch{"avplayer-bench-make"};
        const test_support::process_result r = test_support::run_process(
            {"python3", "-B", ZELTOR_AVPLAYER_MEDIA_SCRIPT, dir, "--bench"}, scratch.path());
        if (r.status != 0) {
            std::fprintf(stderr, "cannot make %s with ffmpeg: %s\n", path.c_str(), r.err.c_str());
            return 1;
        }
    }
    // The clip is held in memory, so the source's rate includes no disk reads.
    const std::vector<uint8_t> clip = ReadFile(path);
    size_t pictures = 0;
    // This measurement must come before the command line's, because command_line_rate divides the
    // picture count stored here by ffmpeg's time: 600 pictures in 2 s would be 300 pictures/s.
    const double source = best_of_three([&] {
        const auto [rate, count] = source_rate(clip);
        pictures = count;
        return rate;
    });
    const auto command_line_rate = [&](const char* threads) {
        const double seconds = command_line_seconds(path, threads);
        return seconds > 0 ? double(pictures) / seconds : 0.0;
    };
    const double single = best_of_three([&] { return command_line_rate("1"); });
    const double threaded = best_of_three([&] { return command_line_rate("0"); });
    std::printf("1080p decode into guest buffers: %zu pictures, %.1f pictures/s\n", pictures, source);
    std::printf("ffmpeg -threads 1: %.1f pictures/s, ratio %.2f (target 0.67)\n", single, source / single);
    std::printf("ffmpeg default threads: %.1f pictures/s, ratio %.2f\n", threaded, source / threaded);
    copy_rates(1920, 1080);
    copy_rates(1280, 720);
    copy_rates(720, 480);
    return 0;
}
