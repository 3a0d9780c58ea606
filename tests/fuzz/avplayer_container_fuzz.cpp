// libFuzzer target: any bytes as a movie read through the game's file functions (the file streamer), into stream
// discovery and, for what opens, decoding on the source's threads into guest buffers, pulled until the end, an error
// or a bounded time; then a stop. Only a real fault (a host memory error, a hang, a crash) is a finding.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "core/libraries/avplayer/avplayer_source.h"
#include "tests/core/libraries/avplayer/avplayer_test_support.h"

namespace {

using namespace avplayer_test;

// Notes an error as the player's state machine would (which ends the playback): the pulls stop there, rather than
// waiting out their bound on a stream whose decoder has given up.
struct QuietState : AvPlayerStateCallback {
    int32_t GetSyncMode() override { return 1; }
    void OnWarning(uint32_t) override {}
    void OnError() override { error = true; }
    void OnEOF() override {}
    std::atomic<bool> error{false};
};

}  // namespace

// The allocator never returns null here, and the decoder threads convert every frame before preparing it: a stop of
// the GPU layer is a finding too.
[[noreturn]] void assert_fail_impl() {
    __builtin_trap();
}
[[noreturn]] void unreachable_impl() {
    __builtin_trap();
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HostAllocator allocator;
    MemoryFile file(std::vector<uint8_t>(data, data + size));
    QuietState state;
    {
        AvPlayerSource source(state);
        AvPlayerInitData init{};
        init.memory_replacement = allocator.Record();
        init.file_replacement = file.Record();
        init.num_output_video_framebuffers = 2;
        if (!source.Init(init, "fuzz.mp4")) return 0;
        if (!source.FindStreams()) return 0;
        for (uint32_t i = 0; i < source.GetStreamCount(); ++i) source.EnableStream(i);
        if (!source.Start()) return 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (std::chrono::steady_clock::now() < deadline) {
            AvPlayerFrameInfoEx picture{};
            AvPlayerFrameInfo sound{};
            const bool video = source.GetVideoData(picture);
            const bool audio = source.GetAudioData(sound);
            const bool got = video || audio;
            if (!got && (state.error || !source.IsActive())) break;
            if (!got) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        source.Stop();
    }
    if (allocator.live != 0) __builtin_trap();
    return 0;
}
