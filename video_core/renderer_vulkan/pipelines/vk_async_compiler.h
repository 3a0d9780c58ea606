// The asynchronous work of the pipeline cache: worker threads serving a bounded queue with two priorities, jobs
// whose result the GPU thread collects without blocking (a failure becomes a message text), and a small free list
// that lends emptied IR pools to translations on worker threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Vulkan {

class AsyncCompiler {
public:
    // `on_start` runs first on each worker with its index (from 0); it may be empty.
    AsyncCompiler(uint32_t threads, uint64_t capacity, std::function<void(uint32_t)> on_start);
    ~AsyncCompiler();
    AsyncCompiler(const AsyncCompiler&) = delete;
    AsyncCompiler& operator=(const AsyncCompiler&) = delete;

    // Queues `work`; false when stopping or when `capacity` tasks already wait. Priority tasks run first.
    bool Submit(std::function<void()> work, bool priority);
    bool HasCapacity();
    // Accepts nothing more; returns when every task queued before it has run and the workers have ended.
    void Stop();

    // Tasks waiting in both queues.
    size_t QueuedTasks();
    // Takes and resets the summed time that started tasks spent queued.
    uint64_t TakeQueueWaitNs() { return queue_wait_ns.exchange(0, std::memory_order_relaxed); }
    uint32_t ThreadCount() const { return static_cast<uint32_t>(threads.size()); }

    // The index of the worker running the calling thread (0 on other threads).
    static thread_local uint32_t worker_index;

private:
    struct Task {
        std::function<void()> work;
        std::chrono::steady_clock::time_point enqueued;
    };

    void Run(uint32_t index, const std::function<void(uint32_t)>& on_start);

    uint64_t capacity;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> normal_queue;
    std::deque<Task> priority_queue;
    std::atomic<uint64_t> queue_wait_ns{0};
    bool stopping = false;
    std::vector<std::thread> threads;
};

// One computation run on an AsyncCompiler. Created, started, polled and destroyed by one thread; destroying it
// while the work is queued or running leaves the work to finish unobserved (the task owns its inputs).
template <typename T>
class AsyncJob {
public:
    bool Start(AsyncCompiler& compiler, std::function<T()> function, bool priority) {
        if (started)
            return false;
        // A failure becomes its message on the worker, so no exception object is shared between threads.
        auto task = std::make_shared<std::packaged_task<Outcome()>>([function = std::move(function)]() -> Outcome {
            try {
                return {function(), {}};
            } catch (const std::exception& e) {
                return {std::nullopt, e.what()};
            } catch (...) {
                return {std::nullopt, "Unknown compiler error"};
            }
        });
        std::future<Outcome> result = task->get_future();
        if (!compiler.Submit([task] { (*task)(); }, priority))
            return false;
        future = std::move(result);
        started = true;
        return true;
    }

    // The result once the job has finished successfully; none while it runs, after a failure (see `failed`)
    // and after the result was taken.
    std::optional<T> Poll() {
        if (!future.valid())
            return std::nullopt;
        if (future.wait_until(std::chrono::steady_clock::now()) != std::future_status::ready)
            return std::nullopt;
        Outcome outcome = future.get();
        if (outcome.value)
            return std::move(outcome.value);
        error = std::move(outcome.error);
        failed = true;
        return std::nullopt;
    }

    // Blocks until the result is ready; nothing when there is none to wait for.
    void Wait() const {
        if (future.valid())
            future.wait();
    }

    bool Started() const { return started; }
    bool Failed() const { return failed; }
    bool HasResult() const { return future.valid(); }
    const std::string& Error() const { return error; }

private:
    struct Outcome {
        std::optional<T> value;
        std::string error;
    };

    std::future<Outcome> future;
    bool started = false;
    bool failed = false;
    std::string error;
};

// A free list of emptied objects for reuse, last recycled first lent. `T` provides ReleaseContents, which empties
// it while keeping its storage.
template <typename T>
class CompilerPool {
public:
    explicit CompilerPool(size_t max_retained_) : max_retained{max_retained_} {}

    // The object, and whether it was recycled.
    std::pair<std::unique_ptr<T>, bool> Acquire() {
        std::scoped_lock lock{mutex};
        if (free.empty())
            return {std::make_unique<T>(), false};
        std::unique_ptr<T> object = std::move(free.back());
        free.pop_back();
        return {std::move(object), true};
    }

    void Recycle(std::unique_ptr<T> object) {
        if (!object)
            return;
        try {
            object->ReleaseContents();
        } catch (...) {
            return;  // an object that could not be emptied is destroyed, not kept
        }
        std::scoped_lock lock{mutex};
        if (free.size() < max_retained)
            free.push_back(std::move(object));
    }

    size_t Retained() {
        std::scoped_lock lock{mutex};
        return free.size();
    }

private:
    size_t max_retained;
    std::mutex mutex;
    std::vector<std::unique_ptr<T>> free;
};

}  // namespace Vulkan
