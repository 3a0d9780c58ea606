// The master timeline semaphore: the clock of GPU progress. Work recorded now belongs to the current tick, which
// the next submission signals; the known GPU tick is the last counter value read back from the driver. Anything
// the GPU may still use is tagged with a tick and reused or freed once the known GPU tick has reached it.
#pragma once

#include <atomic>
#include <cstdint>

#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Vulkan {

class Instance;

class Semaphore {
public:
    explicit Semaphore(const Instance& instance);
    // Destroys the timeline semaphore without waiting; the owner finishes its work first.
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    vk::Semaphore Handle() const { return semaphore; }

    // The tick the next submission signals (starts at 1).
    uint64_t CurrentTick() const { return current_tick.load(std::memory_order_acquire); }
    // The last counter value read back (starts at 0, never decreases).
    uint64_t KnownGpuTick() const { return gpu_tick.load(std::memory_order_acquire); }
    // Whether the GPU is known to have completed `tick`.
    bool IsFree(uint64_t tick) const { return KnownGpuTick() >= tick; }
    // Takes the current tick for a submission and advances it, in one atomic step.
    uint64_t NextTick() { return current_tick.fetch_add(1, std::memory_order_acq_rel); }

    // Reads the driver's counter into the known GPU tick; the tick never moves back.
    void Refresh();
    // Returns once the known GPU tick is at least `tick`. The tick must be submitted, or be submitted by another
    // thread meanwhile; a driver error (such as device loss) stops the process instead of returning early.
    void Wait(uint64_t tick);
    // Wait, for at most `timeout_ns`: false when the tick was not reached in that time.
    bool WaitFor(uint64_t tick, uint64_t timeout_ns);

private:
    const Instance& instance;
    vk::Semaphore semaphore;
    std::atomic<uint64_t> gpu_tick{0};
    std::atomic<uint64_t> current_tick{1};
};

}  // namespace Vulkan
