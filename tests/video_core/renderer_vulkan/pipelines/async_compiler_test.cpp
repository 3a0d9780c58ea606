// The compile queues, jobs and pool free list, without a device (this binary also runs under ThreadSanitizer).
#include <atomic>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/pipelines/vk_async_compiler.h"

namespace Vulkan {
namespace {

// Holds the single worker inside a task until released, so that later submissions stay queued.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    // Atomic because AwaitEntered polls it without taking the mutex.
    std::atomic<bool> entered{false};

    void Block() {
        entered = true;
        std::unique_lock lock{mutex};
        // The predicate is checked before sleeping, so an Open that comes between setting entered
        // and this wait is not lost.
        cv.wait(lock, [this] { return open; });
    }
    void Open() {
        {
            std::scoped_lock lock{mutex};
            open = true;
        }
        // Notified after the lock is released, so the woken worker does not run straight into a
        // held mutex.
        cv.notify_all();
    }
    void AwaitEntered() {
        while (!entered)
            std::this_thread::yield();
    }
};

TEST(AsyncCompiler, FullQueueRefusesAndPriorityRunsFirstInOrder) {
    // A single worker makes the run order predictable, and eight is the queue's capacity.
    AsyncCompiler compiler{1, 8, {}};
    Gate gate;
    ASSERT_TRUE(compiler.Submit([&] { gate.Block(); }, false));
    gate.AwaitEntered();  // the worker holds the first task; the queue is empty again

    std::mutex order_mutex;
    std::vector<int> order;
    const auto note = [&](int n) {
        // n is captured by value because the task runs after note has returned; the shared vector
        // and its mutex are captured by reference.
        return [&, n] {
            std::scoped_lock lock{order_mutex};
            order.push_back(n);
        };
    };
    // Eight queued tasks in a mix of both queues fill the capacity.
    for (int n = 0; n < 5; ++n)
        ASSERT_TRUE(compiler.Submit(note(n), false));
    for (int n = 10; n < 13; ++n)
        ASSERT_TRUE(compiler.Submit(note(n), true));
    // 5 normal and 3 priority tasks make 8. The task held at the gate has left the queue and does
    // not count.
    EXPECT_EQ(compiler.QueuedTasks(), 8u);
    EXPECT_FALSE(compiler.HasCapacity());
    bool ninth_ran = false;
    // Priority changes the order but does not get round the capacity.
    EXPECT_FALSE(compiler.Submit([&] { ninth_ran = true; }, true));

    gate.Open();
    // The explicit stop matters for lifetime too: compiler is declared before gate and order, so
    // its destructor would run after they are gone.
    compiler.Stop();  // returns once every queued task has run
    EXPECT_FALSE(ninth_ran);
    // The priority tasks were submitted last yet run first, and each group keeps its own
    // submission order.
    EXPECT_EQ(order, (std::vector<int>{10, 11, 12, 0, 1, 2, 3, 4}));
    EXPECT_FALSE(compiler.Submit([] {}, false));
    // The queue is empty here, so it is the stop and not a lack of room that makes this false.
    EXPECT_FALSE(compiler.HasCapacity());
    EXPECT_GT(compiler.TakeQueueWaitNs(), 0u);
    // Taking the wait time also resets it, so a second call straight after gives 0.
    EXPECT_EQ(compiler.TakeQueueWaitNs(), 0u);
}

TEST(AsyncCompiler, WorkersStartWithTheirIndex) {
    std::mutex mutex;
    std::vector<uint32_t> started;
    std::atomic<uint32_t> seen_index_sum{0};
    {
        // The inner scope ends with the compiler's destructor, after which started can be read
        // without the lock. Thirty tasks fit the capacity of 64 even if no worker has begun.
        AsyncCompiler compiler{3, 64, [&](uint32_t index) {
                                   std::scoped_lock lock{mutex};
                                   started.push_back(index);
                               }};
        // A valid index adds 1 and a bad one 100. The sum is 30 if all tasks ran on properly
        // numbered workers; one bad index would make it 129.
        for (int n = 0; n < 30; ++n)
            ASSERT_TRUE(compiler.Submit([&] { seen_index_sum += AsyncCompiler::worker_index < 3 ? 1 : 100; }, false));
    }
    // The workers may start in any order.
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(seen_index_sum.load(), 30u);
}

TEST(AsyncJob, ResultFailureAndRestart) {
    AsyncCompiler compiler{1, 4, {}};
    AsyncJob<int> ok;
    EXPECT_FALSE(ok.Poll());  // not started
    ASSERT_TRUE(ok.Start(compiler, [] { return 42; }, false));
    EXPECT_FALSE(ok.Start(compiler, [] { return 7; }, false));  // started once only
    ok.Wait();
    EXPECT_EQ(ok.Poll(), 42);
    EXPECT_FALSE(ok.Poll());  // collected
    EXPECT_FALSE(ok.Failed());

    AsyncJob<int> throws;
    ASSERT_TRUE(throws.Start(compiler, []() -> int { throw std::runtime_error("bad opcode"); }, false));
    // The exception is caught on the worker and kept in the job: Wait returns normally, Poll stays
    // empty, and the text survives repeated polls.
    throws.Wait();
    EXPECT_FALSE(throws.Poll());
    EXPECT_TRUE(throws.Failed());
    EXPECT_EQ(throws.Error(), "bad opcode");
    EXPECT_FALSE(throws.Poll());
    EXPECT_EQ(throws.Error(), "bad opcode");

    AsyncJob<int> odd;
    // An int is not a std::exception and carries no message, so the fixed text stands in.
    ASSERT_TRUE(odd.Start(compiler, []() -> int { throw 5; }, false));
    odd.Wait();
    EXPECT_FALSE(odd.Poll());
    EXPECT_EQ(odd.Error(), "Unknown compiler error");

    // A refused job stays unstarted and may start later; its inputs are released without running.
    compiler.Stop();
    // The reference count shows whether the job let go of the lambda: back at 1, no copy of the
    // capture is left.
    auto held = std::make_shared<int>(1);
    AsyncJob<int> refused;
    EXPECT_FALSE(refused.Start(compiler, [held] { return *held; }, false));
    EXPECT_FALSE(refused.Started());
    EXPECT_EQ(held.use_count(), 1);
    AsyncCompiler other{1, 4, {}};
    // The result is *held + 1 = 2, which tells this task from the refused one, which would have
    // given 1.
    EXPECT_TRUE(refused.Start(other, [held] { return *held + 1; }, false));
    refused.Wait();
    EXPECT_EQ(refused.Poll(), 2);
}

TEST(AsyncJob, DestroyedWhileQueuedStillRunsWithItsInputs) {
    AsyncCompiler compiler{1, 4, {}};
    Gate gate;
    ASSERT_TRUE(compiler.Submit([&] { gate.Block(); }, false));
    gate.AwaitEntered();
    std::atomic<int> ran{0};
    auto input = std::make_shared<int>(9);
    {
        AsyncJob<int> job;
        ASSERT_TRUE(job.Start(compiler, [input, &ran] { return ran = *input; }, false));
    }
    // From here the queued task holds the last reference to the value, so it can read 9 only if it
    // owns its inputs independently of the job.
    input.reset();
    gate.Open();
    compiler.Stop();
    EXPECT_EQ(ran.load(), 9);
}

// Counts its live instances, so the test can tell a set that was kept from one that was destroyed.
// Setting fail makes emptying it throw.
struct Pooled {
    static inline std::atomic<int> alive{0};
    int released = 0;
    bool fail = false;
    Pooled() { ++alive; }
    ~Pooled() { --alive; }
    void ReleaseContents() {
        if (fail)
            throw std::runtime_error("cannot empty");
        ++released;
    }
};

TEST(CompilerPool, KeepsEightLastInFirstOut) {
    {
        CompilerPool<Pooled> pool{8};
        auto [first, reused] = pool.Acquire();
        EXPECT_FALSE(reused);
        std::vector<std::unique_ptr<Pooled>> lent;
        for (int n = 0; n < 9; ++n)
            lent.push_back(pool.Acquire().first);
        // The eighth set returned, and so the one on top of the free list when the pool is full.
        Pooled* last = lent[7].get();
        for (int n = 0; n < 8; ++n)
            pool.Recycle(std::move(lent[n]));
        EXPECT_EQ(pool.Retained(), 8u);
        pool.Recycle(std::move(lent[8]));  // a ninth set is destroyed
        EXPECT_EQ(pool.Retained(), 8u);
        EXPECT_EQ(Pooled::alive.load(), 9);  // eight kept plus `first`

        first->fail = true;
        pool.Recycle(std::move(first));  // could not be emptied: destroyed
        EXPECT_EQ(Pooled::alive.load(), 8);

        auto [again, again_reused] = pool.Acquire();
        EXPECT_TRUE(again_reused);
        EXPECT_EQ(again.get(), last);
        // Emptied once, on its way into the pool; handing it out again does not empty it a second
        // time.
        EXPECT_EQ(again->released, 1);
    }
    // Checked outside the scope, after the pool has destroyed the sets it kept.
    EXPECT_EQ(Pooled::alive.load(), 0);
}

}  // namespace
}  // namespace Vulkan
