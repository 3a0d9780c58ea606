// The process-wide pool of copy and parallel-for workers ("zeltor:Copy0", "zeltor:Copy1", ...).
//
// Services: small guest copies queued per thread and handed over in batches (QueueCopy, FlushBatch); asynchronous
// tasks grouped into epochs, with callbacks that run after every task submitted before them (Async, AfterCopies);
// a wait for all asynchronous work (WaitAsync); and a parallel loop in which the caller works too (ParallelFor).
// With no workers, or with bit 17 of the runtime's disabled-optimisation mask set, everything runs inline on the
// caller.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "common/switches.h"
#include "common/unique_function.h"

namespace ZeltorCopy {

// One queued copy. The pool reads only `run` and `size`; the other fields belong to whoever fills the item.
struct Item {
    void (*run)(const Item& item);
    void* owner;
    uint64_t source;    // guest address
    void* destination;  // host pointer
    uint64_t size;      // bytes
    void* target;       // buffer object
};
static_assert(sizeof(Item) == 48);

using Task = Common::UniqueFunction<void()>;

// A borrowed reference to a callable taking an index; it must outlive the ParallelFor call it is passed to.
class IndexFunction {
public:
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, IndexFunction>>>
    IndexFunction(F&& f)  // NOLINT: implicit on purpose
        : object(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call([](void* o, uint64_t i) { (*static_cast<std::remove_reference_t<F>*>(o))(i); }) {}
    void operator()(uint64_t index) const { call(object, index); }

private:
    void* object;
    void (*call)(void*, uint64_t);
};

// The worker count for `processors` usable processors and a ZELTOR_COPY_THREADS value (null when unset): the value
// as a decimal number clamped to 0..16 when set; otherwise 1 up to 3 processors, processors / 4 up to 15, then 4.
uint32_t ComputeWorkerCount(uint32_t processors, const char* configured);

// The mask bit that switches the pool off.
using Common::OptimizationBits::kDisablePoolBit;

class Pool {
public:
    explicit Pool(uint32_t workers);
    // Stops and joins the workers; tasks and callbacks still queued are dropped without running.
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    uint32_t WorkerCount() const { return static_cast<uint32_t>(workers.size()); }
    // Has workers and the runtime has not switched the pool off.
    bool Enabled() const;

    // Runs `task` on a worker (at once on the caller when not enabled).
    void Async(Task task);
    // Runs `callback` after every task submitted so far has finished and after every earlier callback: at once on
    // the caller when nothing is pending, otherwise on the thread that finishes the last of those tasks.
    void AfterCopies(Task callback);
    // Returns when every task has finished and every callback has run, running queued tasks itself meanwhile.
    void WaitAsync();
    // Calls `function` for each index 0..n-1 on the caller and the workers and returns when all calls are done.
    // Nested use (from a task or a loop share) runs inline.
    void ParallelFor(uint64_t n, IndexFunction function);

private:
    struct Job {
        IndexFunction function;
        uint64_t count;
        std::atomic<uint64_t> next{0};
        std::atomic<uint64_t> done{0};
    };
    struct QueuedTask {
        Task function;
        uint64_t epoch;
    };
    struct Epoch {
        int64_t pending = 0;
        std::vector<Task> callbacks;
    };

    void WorkerLoop(uint32_t index);
    void RunAsync(QueuedTask& task);
    static void RunShare(Job& job);

    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable wake;
    std::shared_ptr<Job> current_job;
    uint64_t job_sequence = 0;
    bool stop = false;
    std::deque<QueuedTask> tasks;
    std::deque<Epoch> epochs;
    uint64_t oldest_epoch = 0;
    uint64_t unfinished = 0;
    bool draining = false;
};

// The process-wide pool, created on first use with ComputeWorkerCount(usable processors, ZELTOR_COPY_THREADS).
Pool& Instance();

bool Enabled();
// Adds `item` to the calling thread's batch; a batch of 256 items or 512 KiB is handed over at once. Runs the item
// inline when the pool is not enabled.
void QueueCopy(const Item& item);
// Hands the calling thread's batch to the workers as one task.
void FlushBatch();
void Async(Task task);
// FlushBatch, then Pool::AfterCopies.
void AfterCopies(Task callback);
// Runs the calling thread's batch inline, then Pool::WaitAsync.
void WaitAsync();
void ParallelFor(uint64_t n, IndexFunction function);

}  // namespace ZeltorCopy
