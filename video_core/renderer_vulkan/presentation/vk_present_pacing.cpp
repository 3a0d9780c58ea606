/*
 * Spaces the images of one flip over time and limits how many prepared frames queue up.
 * PresentPaced presents generated images at multiples of one interval through WaitUntil and ends
 * with the frame itself, whatever happened before. QueueReadyTick works apart from it on a list of
 * ticks the caller owns.
 */
#include "video_core/renderer_vulkan/presentation/vk_present_pacing.h"

#include <chrono>
#include <thread>

namespace Vulkan {

PacingClock PacingClock::Steady() {
    return {
        [] {
            return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::steady_clock::now().time_since_epoch())
                                            .count());
        },
        [](int64_t ns) { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); },
        [] { std::this_thread::yield(); },
    };
}

int64_t PacingIntervalNs(float frame_time_ms, uint32_t generated) {
    // 30 ms with 2 generated frames give 10,000,000 ns, so the images fall at 0, 10 and 20 ms.
    return static_cast<int64_t>(static_cast<double>(frame_time_ms) / (generated + 1) * 1'000'000.0);
}

void WaitUntil(const PacingClock& clock, int64_t target_ns) {
    constexpr int64_t kSpinNs = 1'500'000;
    const int64_t remaining = target_ns - clock.now_ns();
    if (remaining > kSpinNs)
        clock.sleep_ns(remaining - kSpinNs);
    while (clock.now_ns() < target_ns)
        clock.yield();
}

void PresentPaced(uint32_t generated, float frame_time_ms, int64_t start_ns, const PacingClock& clock,
                  const PacingSteps& steps) {
    if (generated > 0 && steps.has_free()) {
        const int64_t interval = PacingIntervalNs(frame_time_ms, generated);
        uint32_t i = 0;
        bool wait_after = true;
        for (; i < generated; ++i) {
            if (i > 0) {
                if (!steps.has_free())
                    break;
                WaitUntil(clock, start_ns + i * interval);
            }
            if (!steps.present_generated(i)) {
                // Without a first generated image the frame follows at once.
                wait_after = i > 0;
                break;
            }
        }
        // Here i counts the generated images presented, so the frame takes the next place in the
        // row, also when a later one failed.
        if (wait_after && steps.has_free())
            WaitUntil(clock, start_ns + i * interval);
    }
    steps.present_frame();
}

std::optional<uint64_t> QueueReadyTick(std::deque<uint64_t>& pending, uint64_t tick, int32_t frames_queued) {
    if (frames_queued <= 0) {
        pending.clear();
        return std::nullopt;
    }
    pending.push_back(tick);
    std::optional<uint64_t> wait;
    // A lowered limit drops several at once: 5, 6, 7 and a new 8 with a limit of 1 return 7, the
    // last one dropped.
    while (pending.size() > static_cast<std::size_t>(frames_queued)) {
        const uint64_t oldest = pending.front();
        pending.pop_front();
        if (pending.size() == static_cast<std::size_t>(frames_queued))
            wait = oldest;
    }
    return wait;
}

}  // namespace Vulkan
