/*
 * Runs queued jobs on a fixed set of threads, oldest first. One mutex guards the queue, the count
 * of running jobs and the stop flag, while the result counters are atomics updated outside it. One
 * condition variable wakes workers for new jobs or shutdown, the other tells Wait and Drain that a
 * job has ended.
 */
#include "video_core/renderer_vulkan/pipelines/vk_warmup_pool.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "common/logging/log.h"
#include "common/thread.h"

namespace Vulkan {

uint32_t BlockingWarmupThreads(uint32_t hardware_threads) {
    // The early case also keeps 0 or 1 from wrapping in the unsigned subtraction. 4 threads give 2
    // workers, 8 or more give 6.
    return hardware_threads < 4 ? 1 : std::min(hardware_threads - 2, 6u);
}

uint32_t BackgroundWarmupThreads(uint32_t hardware_threads) {
    return hardware_threads < 5 ? 1 : std::min(hardware_threads - 2, 6u);
}

WarmupPool::WarmupPool(uint32_t threads, bool named) {
    workers.reserve(threads);
    for (uint32_t i = 0; i < threads; ++i)
        workers.emplace_back([this, named] { Work(named); });
}

WarmupPool::~WarmupPool() {
    {
        std::scoped_lock guard{lock};
        // Workers leave only once the queue is empty, so without this they would run all remaining
        // jobs before the join returns.
        queue.clear();
        stop = true;
    }
    work_signal.notify_all();
    for (std::thread& worker : workers)
        worker.join();
}

void WarmupPool::Push(Job job) {
    {
        std::scoped_lock guard{lock};
        queue.push_back(std::move(job));
    }
    work_signal.notify_one();
}

void WarmupPool::Work(bool named) {
    if (named) {
        Common::SetCurrentThreadName("ZELTOR:ShaderWarmup");
        Common::SetCurrentThreadPriority(Common::ThreadPriority::Low);
    }
    std::unique_lock guard{lock};
    while (true) {
        work_signal.wait(guard, [this] { return stop || !queue.empty(); });
        // The wait has ended, so an empty queue here means stop is set.
        if (queue.empty())
            return;
        Job job = std::move(queue.front());
        queue.pop_front();
        // Raised under the same lock as the pop, so a waiter cannot see a job as neither queued
        // nor running.
        ++active;
        guard.unlock();
        const auto started = std::chrono::steady_clock::now();
        bool ok = false;
        try {
            ok = job();
        } catch (const std::exception& e) {
            LOG_ERROR("Render.Vulkan", "zeltor: warm-up pipeline failed: {}", e.what());
        } catch (...) {
            LOG_ERROR("Render.Vulkan", "zeltor: warm-up pipeline failed");
        }
        (ok ? built : failed).fetch_add(1, std::memory_order_relaxed);
        busy.fetch_add(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 std::chrono::steady_clock::now() - started)
                                                 .count()),
                       std::memory_order_relaxed);
        // The job's captures go before the waiters learn it ended: a drained pool holds nothing of the jobs.
        job = nullptr;
        guard.lock();
        --active;
        idle_signal.notify_all();
    }
}

void WarmupPool::Wait(const std::function<void()>& step) {
    std::unique_lock guard{lock};
    while (!queue.empty() || active != 0) {
        idle_signal.wait_for(guard, std::chrono::milliseconds(50));
        // The step runs without the lock, so it may call Push or Queued, and workers go on
        // meanwhile.
        guard.unlock();
        if (step)
            step();
        guard.lock();
    }
}

void WarmupPool::Drain() {
    std::unique_lock guard{lock};
    queue.clear();
    // Only running jobs need waiting for, and each one notifies after lowering the count.
    idle_signal.wait(guard, [this] { return active == 0; });
}

size_t WarmupPool::Queued() {
    std::scoped_lock guard{lock};
    return queue.size();
}

bool WarmupPool::Idle() {
    std::scoped_lock guard{lock};
    return queue.empty() && active == 0;
}

}  // namespace Vulkan
