/*
 * Hands one task at a time to a second thread that spins for about 100 microseconds and then
 * sleeps on the generation counter. Fork stores the task and raises fork_generation; Run calls it
 * and copies that generation into done_generation, which is what Join spins for. Task and argument
 * are plain fields, so a Join must lie between two Forks.
 */
#include "video_core/renderer_vulkan/rasterizer/vk_texture_binding_helper.h"

#include <chrono>
#include <cstdlib>

#include <immintrin.h>

#include "common/thread.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_pipe.h"

namespace Vulkan {

bool TextureHelperEnabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("ZELTOR_TEXTURE_HELPER");
        return value != nullptr && value[0] == '1';
    }();
    return enabled;
}

BindHelper::BindHelper(bool start) {
    if (!start)
        return;
    thread = std::jthread([this](std::stop_token stop) { Run(stop); });
    enabled = true;
}

BindHelper::~BindHelper() {
    if (!thread.joinable())
        return;
    // The stop request comes before the new generation: a helper woken by the counter then finds
    // the stop and returns instead of calling the old task again.
    thread.request_stop();
    fork_generation.fetch_add(1);
    fork_generation.notify_one();
    thread.join();
}

void BindHelper::Fork(Task task_, void* argument_) {
    task = task_;
    argument = argument_;
    fork_busy.store(true, std::memory_order_relaxed);
    fork_generation.fetch_add(1, std::memory_order_seq_cst);
    // Pairs with the exchange in Run, all sequentially consistent: either this load sees the
    // sleeper and notifies, or the helper's wait sees the new generation and returns at once.
    // Weaker orders could lose the wakeup.
    if (sleeping.load(std::memory_order_seq_cst) == 1)
        fork_generation.notify_one();
}

void BindHelper::Join() {
    if (on_helper || !fork_busy.load(std::memory_order_relaxed))
        return;
    const uint64_t forked = fork_generation.load(std::memory_order_relaxed);
    if (done_generation.load(std::memory_order_acquire) != forked) {
        const uint64_t t0 = PipeCycles();
        while (done_generation.load(std::memory_order_acquire) != forked)
            _mm_pause();
        wait_cycles += PipeCycles() - t0;
    }
    fork_busy.store(false, std::memory_order_release);
}

void BindHelper::Run(std::stop_token stop) {
    Common::SetCurrentThreadName("zeltor:TexBind");
    on_helper = true;
    uint64_t last = 0;
    while (!stop.stop_requested()) {
        auto t0 = std::chrono::steady_clock::now();
        uint64_t seen = fork_generation.load(std::memory_order_acquire);
        for (uint32_t i = 1; seen == last && !stop.stop_requested(); ++i) {
            _mm_pause();
            if (i % 256 == 0 && std::chrono::steady_clock::now() >= t0 + std::chrono::microseconds(100)) {
                sleeping.exchange(1, std::memory_order_seq_cst);
                if (!stop.stop_requested())
                    fork_generation.wait(last, std::memory_order_seq_cst);
                sleeping.store(0, std::memory_order_relaxed);
                t0 = std::chrono::steady_clock::now();
            }
            seen = fork_generation.load(std::memory_order_acquire);
        }
        if (stop.stop_requested())
            return;
        const uint64_t t1 = PipeCycles();
        task(argument);
        helper_cycles.fetch_add(PipeCycles() - t1, std::memory_order_relaxed);
        // Release pairs with the acquire in Join, so the task's writes are visible once Join
        // returns.
        done_generation.store(seen, std::memory_order_release);
        last = seen;
    }
}

}  // namespace Vulkan
