// When each image of a flip goes to the swapchain: generated frames spread evenly over one smoothed frame time,
// then the frame itself; and how many prepared frames may wait for the GPU. Pure functions over an injectable
// clock, so that the pacing is measured without a display that keeps time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

namespace Vulkan {

struct PacingClock {
    std::function<int64_t()> now_ns;
    std::function<void(int64_t)> sleep_ns;
    std::function<void()> yield;
    // The steady clock, the thread's sleep and yield.
    static PacingClock Steady();
};

// Time between the images of a flip with `generated` generated frames.
int64_t PacingIntervalNs(float frame_time_ms, uint32_t generated);

// Waits until the clock reaches `target_ns`: sleeps to 1.5 ms before it, then yields.
void WaitUntil(const PacingClock& clock, int64_t target_ns);

struct PacingSteps {
    // Whether the pool has a free frame; pacing stops as soon as it has none, so presenting never holds up
    // preparation.
    std::function<bool()> has_free;
    // Presents generated image `index`; false when no swapchain image could be acquired.
    std::function<bool(uint32_t index)> present_generated;
    std::function<void()> present_frame;
};

// Presents `generated` generated images and then the frame, image k about k x frame time / (generated + 1) after
// `start_ns`.
void PresentPaced(uint32_t generated, float frame_time_ms, int64_t start_ns, const PacingClock& clock,
                  const PacingSteps& steps);

// Notes a prepared frame's ready tick and keeps at most `frames_queued` of them; returns the tick to wait for
// when a frame falls out so that exactly `frames_queued` remain. 0 or less keeps none and never waits.
std::optional<uint64_t> QueueReadyTick(std::deque<uint64_t>& pending, uint64_t tick, int32_t frames_queued);

}  // namespace Vulkan
