/*
 * Spreads copies, tasks and loop indices over worker threads that share one mutex-guarded state.
 * QueueCopy gathers items in a per-thread batch, which FlushBatch turns into a single task.
 * Pool::Async counts each task in the newest epoch; RunAsync counts it off again and runs the
 * callbacks of epochs that have emptied. AfterCopies closes the newest epoch with a callback and
 * opens another. ParallelFor bypasses the queue and publishes a job whose indices the caller and
 * the workers claim from an atomic counter.
 */
#include "common/zeltor_copy.h"

#include <algorithm>
#include <string>

#include "common/env.h"
#include "common/guest_memory.h"
#include "common/switches.h"
#include "common/thread.h"
#include "platform/affinity.h"
#include "platform/signals.h"

namespace ZeltorCopy {

namespace {

constexpr size_t kBatchItems = 256;
// The limit has to be exceeded, so 0x80000 bytes is the smallest total that sends a batch off.
constexpr uint64_t kBatchBytes = 0x7FFFF;

// Set while the thread runs a task or a share of a parallel loop, so that loops nested in them run inline.
thread_local bool in_pool = false;

struct Batch {
    std::vector<Item> items;
    uint64_t bytes = 0;
};
thread_local Batch batch;

class InPoolScope {
public:
    InPoolScope() : was(in_pool) { in_pool = true; }
    // Puts back the earlier value instead of false: a task run from inside a loop share must leave
    // that share marked.
    ~InPoolScope() { in_pool = was; }

private:
    bool was;
};

}  // namespace

uint32_t ComputeWorkerCount(uint32_t processors, const char* configured) {
    if (configured != nullptr)
        return static_cast<uint32_t>(std::clamp(EmulatorSettingsImpl::ParseNumber(configured, 0), 0, 16));
    if (processors <= 3)
        return 1;
    // 4 to 7 processors give 1 worker, 8 to 11 give 2, 12 to 15 give 3.
    if (processors < 16)
        return processors / 4;
    return 4;
}

Pool::Pool(uint32_t count) {
    // Async and AfterCopies use epochs.back() unchecked, so one epoch must exist from the start.
    epochs.emplace_back();
    workers.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        workers.emplace_back([this, i] { WorkerLoop(i); });
}

Pool::~Pool() {
    {
        // Set under the mutex so that a worker between its test of stop and its wait cannot miss
        // the wake-up.
        std::lock_guard lock(mutex);
        stop = true;
    }
    wake.notify_all();
    for (std::thread& worker : workers) {
        // A worker that ends the process cannot wait for itself.
        if (worker.get_id() == std::this_thread::get_id())
            worker.detach();
        else if (worker.joinable())
            worker.join();
    }
}

bool Pool::Enabled() const {
    return !workers.empty() && (Common::GuestMemory::DisabledOptimizations() & kDisablePoolBit) == 0;
}

void Pool::WorkerLoop(uint32_t index) {
    Common::SetCurrentThreadName(("zeltor:Copy" + std::to_string(index)).c_str());
    // Faults of a GPU-layer thread are handled on a stack of their own.
    platform::fault_stack_attach();
    uint64_t joined_sequence = 0;
    std::unique_lock lock(mutex);
    for (;;) {
        if (stop)
            return;
        if (!tasks.empty()) {
            QueuedTask task = std::move(tasks.front());
            tasks.pop_front();
            lock.unlock();
            RunAsync(task);
            lock.lock();
            continue;
        }
        // The sequence number lets a worker join each job once; without it the worker would spin
        // on a job that has no indices left but is still current.
        if (current_job && job_sequence != joined_sequence) {
            std::shared_ptr<Job> job = current_job;
            joined_sequence = job_sequence;
            lock.unlock();
            RunShare(*job);
            job.reset();
            lock.lock();
            continue;
        }
        // No predicate is needed: the loop tests every condition again after any wake-up, spurious
        // ones included.
        wake.wait(lock);
    }
}

// Each fetch_add hands out one index, so no index runs twice. A worker that arrives late draws an
// index past the end and leaves without touching the borrowed function, which may be gone by then;
// the shared_ptr keeps the job itself alive.
void Pool::RunShare(Job& job) {
    InPoolScope scope;
    for (;;) {
        const uint64_t index = job.next.fetch_add(1, std::memory_order_relaxed);
        if (index >= job.count)
            return;
        job.function(index);
        job.done.fetch_add(1, std::memory_order_release);
    }
}

void Pool::RunAsync(QueuedTask& task) {
    {
        InPoolScope scope;
        task.function();
        task.function = nullptr;  // what it owns goes now, not under the lock
    }
    std::unique_lock lock(mutex);
    // Epoch numbers keep growing while the deque shrinks at the front: with oldest_epoch 5, a task
    // of epoch 7 is at position 2, and at position 1 once epoch 5 is retired.
    --epochs[task.epoch - oldest_epoch].pending;
    --unfinished;
    // One thread drains at a time, which keeps callbacks in order although they run without the
    // lock.
    if (draining)
        return;  // the running drainer looks again before it stops
    draining = true;
    std::vector<Task> ready;
    for (;;) {
        // The newest epoch is never retired: callbacks wait for the epoch their AfterCopies opened after them.
        while (epochs.size() >= 2 && epochs.front().pending == 0) {
            for (Task& callback : epochs.front().callbacks)
                ready.push_back(std::move(callback));
            epochs.pop_front();
            ++oldest_epoch;
        }
        if (ready.empty())
            break;
        lock.unlock();
        for (Task& callback : ready)
            callback();
        ready.clear();
        lock.lock();
    }
    draining = false;
}

void Pool::Async(Task task) {
    if (!Enabled()) {
        task();
        return;
    }
    {
        std::lock_guard lock(mutex);
        ++epochs.back().pending;
        ++unfinished;
        tasks.push_back(QueuedTask{std::move(task), oldest_epoch + epochs.size() - 1});
    }
    wake.notify_one();
}

void Pool::AfterCopies(Task callback) {
    {
        std::unique_lock lock(mutex);
        // A running drainer may still be in an earlier callback, so even an empty single epoch
        // does not allow running at once.
        if (!(epochs.size() == 1 && epochs.front().pending == 0 && !draining)) {
            epochs.back().callbacks.push_back(std::move(callback));
            epochs.emplace_back();
            return;
        }
    }
    callback();
}

// Must not be called from a task or a callback: the task still counts as unfinished, or draining
// is still set, until it returns, so the wait would never end.
void Pool::WaitAsync() {
    for (;;) {
        std::unique_lock lock(mutex);
        if (unfinished == 0 && epochs.size() == 1 && !draining)
            return;
        if (!tasks.empty()) {
            QueuedTask task = std::move(tasks.front());
            tasks.pop_front();
            lock.unlock();
            RunAsync(task);
            continue;
        }
        lock.unlock();
        std::this_thread::yield();
    }
}

void Pool::ParallelFor(uint64_t n, IndexFunction function) {
    if (n <= 1 || in_pool || !Enabled()) {
        for (uint64_t i = 0; i < n; ++i)
            function(i);
        return;
    }
    auto job = std::make_shared<Job>(function, n);
    {
        std::lock_guard lock(mutex);
        current_job = job;
        ++job_sequence;
    }
    wake.notify_all();
    RunShare(*job);
    // Running out of indices is not the end, as workers may still be inside their last calls. The
    // acquire load pairs with the release in RunShare, making the effects of those calls visible
    // here.
    while (job->done.load(std::memory_order_acquire) < n)
        std::this_thread::yield();
    std::lock_guard lock(mutex);
    // Another thread's loop may have replaced the job meanwhile; that one must stay published.
    if (current_job == job)
        current_job.reset();
}

Pool& Instance() {
    static Pool pool([] {
        uint32_t processors = platform::usable_processor_count();
        if (processors == 0)
            processors = std::max(1u, std::thread::hardware_concurrency());
        return ComputeWorkerCount(processors, Common::Switch("ZELTOR_COPY_THREADS"));
    }());
    return pool;
}

bool Enabled() {
    return Instance().Enabled();
}

void QueueCopy(const Item& item) {
    if (!Enabled()) {
        item.run(item);
        return;
    }
    batch.items.push_back(item);
    batch.bytes += item.size;
    if (batch.bytes > kBatchBytes || batch.items.size() >= kBatchItems)
        FlushBatch();
}

void FlushBatch() {
    if (batch.items.empty())
        return;
    std::vector<Item> items = std::move(batch.items);
    // The batch is reset before the handover, since Async may run the items at once and they may
    // queue further copies.
    batch.items = {};
    batch.items.reserve(kBatchItems);
    batch.bytes = 0;
    Instance().Async([items = std::move(items)] {
        for (const Item& item : items)
            item.run(item);
    });
}

void Async(Task task) {
    Instance().Async(std::move(task));
}

void AfterCopies(Task callback) {
    // Flushed first, so that this thread's queued copies belong to the epoch the callback waits
    // for. Batches of other threads are not included.
    FlushBatch();
    Instance().AfterCopies(std::move(callback));
}

void WaitAsync() {
    std::vector<Item> items = std::move(batch.items);
    batch.items = {};
    batch.bytes = 0;
    for (const Item& item : items)
        item.run(item);
    Instance().WaitAsync();
}

void ParallelFor(uint64_t n, IndexFunction function) {
    Instance().ParallelFor(n, function);
}

}  // namespace ZeltorCopy
