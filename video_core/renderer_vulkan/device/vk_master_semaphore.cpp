/*
 * Keeps a cached copy of a timeline semaphore's counter and blocks threads until that counter
 * reaches a given value. Both waits go from cheap to dear: the cached value first, then one read
 * of the driver's counter, and a blocking call only when both fall short.
 */
#include "video_core/renderer_vulkan/device/vk_master_semaphore.h"

#include <limits>

#include "common/assert.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_platform.h"

namespace Vulkan {

Semaphore::Semaphore(const Instance& instance_) : instance{instance_} {
    // The counter starts at 0 like `gpu_tick`, one below the first tick to be signalled, so tick 0
    // counts as free from the start.
    const vk::SemaphoreTypeCreateInfo type_ci{vk::SemaphoreType::eTimeline, 0};
    const vk::SemaphoreCreateInfo ci{{}, &type_ci};
    const vk::Result result = instance.GetDevice().createSemaphore(&ci, nullptr, &semaphore);
    ASSERT_MSG(result == vk::Result::eSuccess, "Failed to create master semaphore: {}", vk::to_string(result));
}

Semaphore::~Semaphore() {
    instance.GetDevice().destroySemaphore(semaphore);
}

void Semaphore::Refresh() {
    uint64_t known = gpu_tick.load(std::memory_order_acquire);
    for (;;) {
        uint64_t counter = 0;
        const vk::Result result = instance.GetDevice().getSemaphoreCounterValue(semaphore, &counter);
        ASSERT_MSG(result == vk::Result::eSuccess, "Failed to get master semaphore value: {}",
                   vk::to_string(result));
        // Another thread may have stored a newer value meanwhile: with 7 known and 5 read, the 7
        // stays.
        if (counter < known)
            return;
        // A failed exchange reloads `known`; read the driver again so the larger value wins.
        if (gpu_tick.compare_exchange_weak(known, counter, std::memory_order_acq_rel, std::memory_order_acquire))
            return;
    }
}

void Semaphore::Wait(uint64_t tick) {
    if (IsFree(tick))
        return;
    Refresh();
    if (IsFree(tick))
        return;
    const vk::SemaphoreWaitInfo wait_info{{}, 1, &semaphore, &tick};
    for (;;) {
        const vk::Result result =
            instance.GetDevice().waitSemaphores(&wait_info, std::numeric_limits<uint64_t>::max());
        if (result == vk::Result::eTimeout)
            continue;
        // Returning on an error would let callers reuse memory the GPU may still read.
        Check(result);
        break;
    }
    // The wait tells only that `tick` was reached; the counter may be further on, and later checks
    // profit from the newer value.
    Refresh();
}

bool Semaphore::WaitFor(uint64_t tick, uint64_t timeout_ns) {
    if (IsFree(tick))
        return true;
    Refresh();
    if (IsFree(tick))
        return true;
    const vk::SemaphoreWaitInfo wait_info{{}, 1, &semaphore, &tick};
    const vk::Result result = instance.GetDevice().waitSemaphores(&wait_info, timeout_ns);
    // A timeout is an ordinary answer here and must be sorted out before Check, which stops on
    // anything but success.
    if (result == vk::Result::eTimeout)
        return false;
    Check(result);
    Refresh();
    return true;
}

}  // namespace Vulkan
