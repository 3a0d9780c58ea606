// GPU time of the two presenter-side stages of frame generation per game frame (the picture without UI, then the
// generated frames), from three timestamps a frame in a ring of 8 slots, read 7 frames late without waiting, and
// reported as one averaged line every 5 seconds. Exists only when ZELTOR_GPU_PROFILE starts with '1'.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>

#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan {

class Instance;

class FgTimer {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr uint32_t kSlots = 8;
    static constexpr uint32_t kQueriesPerSlot = 3;

    // The process's timer, created on first use; null when profiling is off.
    static FgTimer* Get(const Instance& instance);
    // Destroys the process's timer while its device still exists (the presenter, before it destroys the device);
    // a later Get makes a new one.
    static void Release();

    explicit FgTimer(const Instance& instance, Clock clock = std::chrono::steady_clock::now);
    ~FgTimer();
    FgTimer(const FgTimer&) = delete;
    FgTimer& operator=(const FgTimer&) = delete;

    // Records timestamp k (0 start, 1 picture without UI done, 2 generation done) of the current slot.
    void WriteTimestamp(vk::CommandBuffer cmdbuf, uint32_t k);
    // The same in two halves, for a command buffer recorded on another thread: notes timestamp k of the current
    // slot as written and returns its query, which the recording then writes with WriteQuery.
    uint32_t MarkTimestamp(uint32_t k);
    void WriteQuery(vk::CommandBuffer cmdbuf, uint32_t query) const;
    // Moves to the next slot, adds its results when all three are ready, resets it, and reports every 5 s.
    void EndFrame();

    uint32_t Slot() const { return slot; }
    uint64_t SampledFrames() const { return sampled_frames; }
    double HudlessMs() const { return hudless_ms; }
    double GenerateMs() const { return generate_ms; }

private:
    vk::Device device;
    vk::QueryPool query_pool;
    double timestamp_period = 1.0;
    uint32_t slot = 0;
    std::array<uint32_t, kSlots> written{};
    double hudless_ms = 0.0;
    double generate_ms = 0.0;
    uint64_t sampled_frames = 0;
    Clock clock;
    std::chrono::steady_clock::time_point last_report;
};

}  // namespace Vulkan
