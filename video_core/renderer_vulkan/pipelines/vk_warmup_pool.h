// The worker pool of the pipeline warm-ups and the hand-over queues of the background warm-up. No device: the
// jobs are plain callables, so the pool's rules are tested without one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Vulkan {

// The steady clock in nanoseconds, and nanoseconds as seconds, for the warm-ups' timings and lines.
inline uint64_t WarmupSteadyNs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}
inline double WarmupSeconds(uint64_t ns) {
    return static_cast<double>(ns) / 1e9;
}

// Runs a callable when the scope ends, however it ends.
template <typename F>
class ScopeExit {
public:
    explicit ScopeExit(F f_) : f{std::move(f_)} {}
    ~ScopeExit() { f(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    F f;
};

// Workers of the blocking warm-up: 1 below 4 hardware threads, else hardware threads - 2, at most 6.
uint32_t BlockingWarmupThreads(uint32_t hardware_threads);
// Workers of the background warm-up: 1 below 5 hardware threads, else hardware threads - 2, at most 6.
uint32_t BackgroundWarmupThreads(uint32_t hardware_threads);

class WarmupPool {
public:
    using Job = std::function<bool()>;

    // Named workers call themselves "ZELTOR:ShaderWarmup" and run at the lowest priority.
    WarmupPool(uint32_t threads, bool named);
    // Drops the queued jobs, lets the running ones end and joins the workers.
    ~WarmupPool();
    WarmupPool(const WarmupPool&) = delete;
    WarmupPool& operator=(const WarmupPool&) = delete;

    void Push(Job job);
    // Blocks until no job is queued or running, calling `step` after every finished job and at least every 50 ms.
    void Wait(const std::function<void()>& step);
    // Drops the queued jobs and waits for the running ones; the workers stay.
    void Drain();
    size_t Queued();
    // Nothing queued and nothing running.
    bool Idle();
    uint32_t Threads() const { return static_cast<uint32_t>(workers.size()); }

    std::atomic<uint32_t> built{0};   // jobs that returned true
    std::atomic<uint32_t> failed{0};  // jobs that returned false or raised
    std::atomic<uint64_t> busy{0};    // nanoseconds inside jobs, summed over workers

private:
    void Work(bool named);

    std::mutex lock;
    std::condition_variable work_signal;
    std::condition_variable idle_signal;
    std::deque<Job> queue;
    std::vector<std::thread> workers;
    uint32_t active = 0;
    bool stop = false;
};

// A mutex and a FIFO: one side pushes, the other takes the oldest items.
template <typename T>
class WarmupInbox {
public:
    void Push(T item) {
        std::scoped_lock guard{mutex};
        items.push_back(std::move(item));
    }
    std::vector<T> Take(size_t n) {
        std::scoped_lock guard{mutex};
        std::vector<T> taken;
        while (taken.size() < n && !items.empty()) {
            taken.push_back(std::move(items.front()));
            items.pop_front();
        }
        return taken;
    }
    bool Empty() {
        std::scoped_lock guard{mutex};
        return items.empty();
    }

private:
    std::mutex mutex;
    std::deque<T> items;
};

}  // namespace Vulkan
