/*
 * Runs queued tasks on a fixed set of threads. Submit puts a task in one of two queues under the
 * mutex and wakes a worker; Run takes tasks out under the same mutex and executes them unlocked.
 * Stop raises a flag that refuses new tasks, lets the workers drain both queues and joins them.
 */
#include "video_core/renderer_vulkan/pipelines/vk_async_compiler.h"

namespace Vulkan {

thread_local uint32_t AsyncCompiler::worker_index = 0;

AsyncCompiler::AsyncCompiler(uint32_t thread_count, uint64_t capacity_, std::function<void(uint32_t)> on_start)
    : capacity{capacity_} {
    threads.reserve(thread_count);
    // Each thread's lambda keeps its own copy of on_start, so the reference passed to Run lives as
    // long as the worker.
    for (uint32_t i = 0; i < thread_count; ++i)
        threads.emplace_back([this, i, on_start] { Run(i, on_start); });
}

AsyncCompiler::~AsyncCompiler() {
    Stop();
}

bool AsyncCompiler::Submit(std::function<void()> work, bool priority) {
    {
        std::scoped_lock lock{mutex};
        // Only waiting tasks count, not running ones: with a capacity of 2, a third task is
        // accepted once a worker has taken one.
        if (stopping || normal_queue.size() + priority_queue.size() >= capacity)
            return false;
        (priority ? priority_queue : normal_queue).push_back({std::move(work), std::chrono::steady_clock::now()});
    }
    wake.notify_one();
    return true;
}

// A snapshot only: another thread may fill the queue before the caller submits, so the result of
// Submit still decides.
bool AsyncCompiler::HasCapacity() {
    std::scoped_lock lock{mutex};
    return !stopping && normal_queue.size() + priority_queue.size() < capacity;
}

size_t AsyncCompiler::QueuedTasks() {
    std::scoped_lock lock{mutex};
    return normal_queue.size() + priority_queue.size();
}

void AsyncCompiler::Stop() {
    {
        std::scoped_lock lock{mutex};
        // Set under the mutex so that a worker about to sleep cannot miss the wake-up.
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& thread : threads)
        if (thread.joinable())
            thread.join();
}

void AsyncCompiler::Run(uint32_t index, const std::function<void(uint32_t)>& on_start) {
    worker_index = index;
    if (on_start)
        on_start(index);
    for (;;) {
        Task task;
        {
            std::unique_lock lock{mutex};
            wake.wait(lock, [this] { return stopping || !normal_queue.empty() || !priority_queue.empty(); });
            if (normal_queue.empty() && priority_queue.empty())
                return;  // stopping, and everything queued before the stop has been taken
            std::deque<Task>& queue = priority_queue.empty() ? normal_queue : priority_queue;
            task = std::move(queue.front());
            queue.pop_front();
            queue_wait_ns.fetch_add(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                              std::chrono::steady_clock::now() - task.enqueued)
                                                              .count()),
                                    std::memory_order_relaxed);
        }
        // Runs without the lock, so other workers can proceed. An exception escaping here would
        // end the process; AsyncJob catches those of its function.
        task.work();
    }
}

}  // namespace Vulkan
