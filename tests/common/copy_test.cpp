/*
 * Tests a pool of copy worker threads and the sparse guest memory copy that splits its work over
 * such a pool. Pool tests hold tasks back with gates and latches to force an order or an overlap,
 * then compare thread ids, counters and recorded order. Sparse copy tests lay a region map over an
 * anonymous mapping, let FakeQuery answer from it and record what was asked, and compare the
 * copied bytes with Expected. Both installed queries are process-wide settings, so a test that
 * sets one puts it back to null before it ends.
 */
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <latch>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/guest_memory.h"
#include "common/thread.h"
#include "common/zeltor_copy.h"

using namespace std::chrono_literals;
using ZeltorCopy::Pool;

namespace {

// Spins (yielding) until `done` or a generous deadline; false on the deadline.
template <typename F>
bool WaitFor(F done) {
    // The steady clock is not moved by changes to the system time. `done` is called over and over
    // on the calling thread, so a condition that reads shared data must take its own lock.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A gate a task waits at until the test opens it.
struct Gate {
    // Opens once and is never closed again. The release store in Open pairs with the acquire load
    // in Wait, so what the test wrote before opening is visible to the released task.
    std::atomic<bool> open{false};
    void Wait() const {
        while (!open.load(std::memory_order_acquire))
            std::this_thread::yield();
    }
    void Open() { open.store(true, std::memory_order_release); }
};

// 0 stands for a pool without workers, where the work has to be done by the calling thread; the
// same results are expected of it.
constexpr uint32_t kWorkerCounts[] = {0, 1, 2, 4, 8};

}  // namespace

TEST(CopyPool, WorkerCount) {
    // Without a setting the expected count is a quarter of the processors, held between 1 and 4: 3
    // gives 1, 15 gives 3 and 64 gives 4. A setting replaces that whatever the processor count,
    // held between 0 and 16: "40" gives 16 and "-3" gives 0. Leading digits count, so "3 cores" is
    // 3, and text without any gives 0.
    const struct {
        uint32_t processors;
        const char* configured;
        uint32_t workers;
    } cases[] = {
        {1, nullptr, 1},  {3, nullptr, 1},  {4, nullptr, 1}, {8, nullptr, 2},  {15, nullptr, 3},
        {16, nullptr, 4}, {64, nullptr, 4}, {8, "0", 0},     {8, "40", 16},    {8, "-3", 0},
        {8, "5", 5},      {8, "abc", 0},    {2, "16", 16},   {8, "3 cores", 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ZeltorCopy::ComputeWorkerCount(c.processors, c.configured), c.workers)
            << c.processors << " processors, " << (c.configured ? c.configured : "(unset)");
}

TEST(CopyPool, WorkersAreNamedByIndex) {
    Pool pool(2);
    // A worker that takes one task blocks here until the other task arrives, so one worker can't
    // run both and leave a name missing.
    std::latch both(2);
    std::mutex lock;
    std::set<std::string> names;
    for (int i = 0; i < 2; ++i) {
        pool.Async([&] {
            {
                std::lock_guard guard(lock);
                names.insert(Common::GetCurrentThreadName());
            }
            both.arrive_and_wait();  // two tasks at once: each on its own worker
        });
    }
    // Not WaitAsync yet: it would run a queued task on this thread.
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard guard(lock);
        return names.size() == 2;
    }));
    // Tasks hold references to locals declared after the pool, which are destroyed before it.
    // Waiting here lets the tasks leave the latch first, and lets the next line read `names`
    // without the lock.
    pool.WaitAsync();
    EXPECT_EQ(names, (std::set<std::string>{"zeltor:Copy0", "zeltor:Copy1"}));
}

TEST(CopyPool, ParallelForMatchesAPlainLoop) {
    constexpr uint64_t n = 5000;
    std::vector<uint64_t> expected(n);
    for (uint64_t i = 0; i < n; ++i)
        expected[i] = i * i + 7;
    for (const uint32_t workers : kWorkerCounts) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        Pool pool(workers);
        std::vector<uint64_t> out(n, 0);
        std::vector<std::atomic<int>> calls(n);
        pool.ParallelFor(n, [&](uint64_t i) {
            out[i] = i * i + 7;
            // Counts calls per index, so an index handed out twice shows up even though `out`
            // would still look right. Relaxed order is enough, as the counts are read after
            // ParallelFor has returned.
            calls[i].fetch_add(1, std::memory_order_relaxed);
        });
        EXPECT_EQ(out, expected);
        EXPECT_TRUE(std::all_of(calls.begin(), calls.end(), [](const auto& c) { return c.load() == 1; }));
        pool.ParallelFor(0, [&](uint64_t) { ADD_FAILURE() << "called for n = 0"; });
    }
}

TEST(CopyPool, ParallelForSpreadsOverTheWorkers) {
    Pool pool(3);
    std::latch all(4);  // the caller and three workers must each take one index for any to finish
    std::mutex lock;
    std::set<std::thread::id> threads;
    pool.ParallelFor(4, [&](uint64_t) {
        {
            std::lock_guard guard(lock);
            threads.insert(std::this_thread::get_id());
        }
        all.arrive_and_wait();
    });
    EXPECT_EQ(threads.size(), 4u);
    // The caller must take a share itself: with three workers, a caller that only waited would
    // leave the latch one arrival short.
    EXPECT_TRUE(threads.count(std::this_thread::get_id()));
}

TEST(CopyPool, ParallelForRunsInlineWhenItMust) {
    Pool pool(2);
    const auto caller = std::this_thread::get_id();
    std::vector<std::thread::id> seen;
    pool.ParallelFor(1, [&](uint64_t) { seen.push_back(std::this_thread::get_id()); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], caller);

    // Inside a task: every index on the task's worker, in order.
    std::vector<uint64_t> order;
    // Neither `order` nor `threads` is locked. That holds only because the nested loop must stay
    // on the one thread that runs the task.
    std::set<std::thread::id> threads;
    std::thread::id task_thread;
    pool.Async([&] {
        // Recorded rather than assumed to be a worker, because WaitAsync below may run the queued
        // task on the test's own thread.
        task_thread = std::this_thread::get_id();
        pool.ParallelFor(50, [&](uint64_t i) {
            order.push_back(i);
            threads.insert(std::this_thread::get_id());
        });
    });
    pool.WaitAsync();
    ASSERT_EQ(order.size(), 50u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(threads, std::set<std::thread::id>{task_thread});

    // Nested inside a loop share.
    std::atomic<int> inner{0};
    pool.ParallelFor(8, [&](uint64_t) {
        const auto outer_thread = std::this_thread::get_id();
        // Each of the 8 outer indices runs 4 inner ones on its own thread, which gives the 32
        // counted below. `inner` is atomic because the outer shares may run side by side.
        pool.ParallelFor(4, [&](uint64_t) {
            EXPECT_EQ(std::this_thread::get_id(), outer_thread);
            inner.fetch_add(1);
        });
    });
    EXPECT_EQ(inner.load(), 32);
}

TEST(CopyPool, AfterCopiesWithNothingPendingRunsAtOnce) {
    for (const uint32_t workers : kWorkerCounts) {
        Pool pool(workers);
        std::thread::id ran_on;
        // `ran_on` is compared on the next line with no wait between, so the callback has to run
        // before AfterCopies returns, even when the pool has idle workers.
        pool.AfterCopies([&] { ran_on = std::this_thread::get_id(); });
        EXPECT_EQ(ran_on, std::this_thread::get_id()) << workers << " workers";
    }
}

TEST(CopyPool, AfterCopiesWaitsForEveryEarlierTask) {
    Pool pool(2);
    // One gate per task lets the test finish them in reverse order. Two workers are needed, since
    // each waiting task occupies one.
    Gate first_gate, second_gate;
    std::atomic<int> finished{0};
    std::atomic<bool> callback_ran{false};
    // Holds the number of finished tasks as the callback saw it; -1 means the callback has not
    // run.
    std::atomic<int> finished_when_called{-1};
    pool.Async([&] { first_gate.Wait(); finished.fetch_add(1); });
    pool.Async([&] { second_gate.Wait(); finished.fetch_add(1); });
    pool.AfterCopies([&] {
        finished_when_called.store(finished.load());
        callback_ran.store(true);
    });
    EXPECT_FALSE(callback_ran.load());
    second_gate.Open();  // the later task finishes first
    ASSERT_TRUE(WaitFor([&] { return finished.load() == 1; }));
    // Gives a callback that wrongly fires after one finished task time to show itself. A slow
    // machine can't make this check fail, because the first gate is still shut.
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(callback_ran.load());
    first_gate.Open();
    ASSERT_TRUE(WaitFor([&] { return callback_ran.load(); }));
    EXPECT_EQ(finished_when_called.load(), 2);
    pool.WaitAsync();
}

TEST(CopyPool, CallbacksRunInCallOrder) {
    for (const uint32_t workers : {1u, 4u}) {
        Pool pool(workers);
        Gate gate;
        std::mutex lock;
        std::vector<int> order;
        const auto note = [&](int v) {
            std::lock_guard guard(lock);
            order.push_back(v);
        };
        // The gated task keeps the first epoch open while the rest is queued, so the callbacks
        // really have to wait their turn instead of running at once.
        pool.Async([&] { gate.Wait(); });
        pool.AfterCopies([&] { note(1); });
        pool.AfterCopies([&] { note(2); });  // nothing new pending, yet after the first
        pool.Async([&] { note(0); });         // a task of a later epoch
        pool.AfterCopies([&] { note(3); });
        gate.Open();
        pool.WaitAsync();
        ASSERT_EQ(order.size(), 4u) << workers << " workers";
        // The 0 is dropped before comparing, because its task does not wait for the gate. With 4
        // workers it may be noted before 1, so {0, 1, 2, 3} and {1, 2, 0, 3} are both right; only
        // 0 after 3 is wrong.
        const std::vector<int> callbacks = [&] {
            std::vector<int> c;
            for (int v : order)
                if (v != 0)
                    c.push_back(v);
            return c;
        }();
        EXPECT_EQ(callbacks, (std::vector<int>{1, 2, 3})) << workers << " workers";
        // The third callback came after the task of its epoch.
        EXPECT_LT(std::find(order.begin(), order.end(), 0), std::find(order.begin(), order.end(), 3));
    }
}

TEST(CopyPool, WaitAsyncWaitsForTasksAndCallbacks) {
    for (const uint32_t workers : kWorkerCounts) {
        Pool pool(workers);
        std::atomic<int> tasks{0};
        std::atomic<int> callbacks{0};
        for (int i = 0; i < 200; ++i) {
            pool.Async([&] { tasks.fetch_add(1); });
            // True for i = 49, 99, 149 and 199, hence the 4 callbacks expected below. The last one
            // follows the last task, so WaitAsync can't return as soon as the tasks alone are
            // done.
            if (i % 50 == 49)
                pool.AfterCopies([&] { callbacks.fetch_add(1); });
        }
        pool.WaitAsync();
        EXPECT_EQ(tasks.load(), 200) << workers << " workers";
        EXPECT_EQ(callbacks.load(), 4) << workers << " workers";
    }
}

TEST(CopyPool, SwitchedOffByTheRuntimeRunsInline) {
    // Installed before the pool is built, and replaced only after the inner scope has destroyed
    // it.
    Common::GuestMemory::SetDisabledOptimizationsQuery([] { return ZeltorCopy::kDisablePoolBit; });
    {
        Pool pool(2);
        EXPECT_FALSE(pool.Enabled());
        std::thread::id ran_on;
        // No WaitAsync follows: with the pool switched off, the task must have run by the time
        // Async returns. That is also why the plain `ran_on` and the unlocked set below can be
        // used.
        pool.Async([&] { ran_on = std::this_thread::get_id(); });
        EXPECT_EQ(ran_on, std::this_thread::get_id());
        std::set<std::thread::id> threads;
        pool.ParallelFor(16, [&](uint64_t) { threads.insert(std::this_thread::get_id()); });
        EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
    }
    Common::GuestMemory::SetDisabledOptimizationsQuery([] { return ~ZeltorCopy::kDisablePoolBit; });
    EXPECT_TRUE(Pool(2).Enabled());  // other bits do not matter
    // With the query removed, it is the worker count of 0 that leaves the next pool disabled.
    Common::GuestMemory::SetDisabledOptimizationsQuery(nullptr);
    EXPECT_FALSE(Pool(0).Enabled());
}

namespace {

// Travels through the queue as the item's `owner` pointer, so a record must stay alive and in
// place until its copy has run.
struct CopyRecord {
    std::atomic<int>* runs;
    std::vector<int>* order;
    int index;
};

// Stands in for a real copy: it reads no source and fills the destination with the low byte of the
// record's index, so index 300 writes 44. `owner` must point to a CopyRecord, as the cast is
// unchecked.
void RunItem(const ZeltorCopy::Item& item) {
    auto* record = static_cast<CopyRecord*>(item.owner);
    record->runs->fetch_add(1);
    std::memset(item.destination, record->index & 0xFF, item.size);
}

}  // namespace

TEST(CopyPool, QueuedCopiesRunInBatchesBeforeTheirCallback) {
    // The process-wide pool, whatever its worker count.
    constexpr int kItems = 700;
    std::atomic<int> runs{0};
    std::vector<CopyRecord> records(kItems);
    std::vector<std::vector<uint8_t>> buffers(kItems);
    // Records and buffers are completed before the first item is queued, because items keep raw
    // pointers into both vectors. Sizes run from 100 to 9187 bytes, so items differ in length.
    for (int i = 0; i < kItems; ++i) {
        records[i] = CopyRecord{&runs, nullptr, i};
        buffers[i].assign(static_cast<size_t>(100 + i * 13), 0);
    }
    for (int i = 0; i < kItems; ++i) {
        ZeltorCopy::QueueCopy(ZeltorCopy::Item{RunItem, &records[i], 0, buffers[i].data(), buffers[i].size(), nullptr});
    }
    std::atomic<int> runs_at_callback{-1};
    // Called while part of the items may still sit in this thread's batch; those count as earlier
    // copies too, so the callback must see all 700 runs.
    ZeltorCopy::AfterCopies([&] { runs_at_callback.store(runs.load()); });
    ZeltorCopy::WaitAsync();
    // The count is needed beside the byte check below: indices 0, 256 and 512 write zeros into
    // buffers that were zero already.
    EXPECT_EQ(runs.load(), kItems);
    EXPECT_EQ(runs_at_callback.load(), kItems);
    for (int i = 0; i < kItems; ++i)
        EXPECT_EQ(buffers[i].back(), static_cast<uint8_t>(i & 0xFF));

    // WaitAsync runs the thread's own unflushed batch too.
    std::vector<uint8_t> one(8, 0);
    CopyRecord single{&runs, nullptr, 0x5A};
    ZeltorCopy::QueueCopy(ZeltorCopy::Item{RunItem, &single, 0, one.data(), one.size(), nullptr});
    ZeltorCopy::WaitAsync();
    EXPECT_EQ(one[7], 0x5A);
}

// CopySparseMemory over a fake guest map laid on a host buffer; unmapped stretches are made inaccessible, so a read
// of them would crash the test.
namespace {

// One stretch of the fake guest map, half-open and in host addresses. `backed` false marks a gap
// that is known to the map, unlike an address that no region holds.
struct FakeRegion {
    uint64_t start, end;
    bool backed;
};

std::vector<FakeRegion> fake_map;
// Guards the two sets below, since pieces of one copy may ask from several threads. Tests read the
// sets without it, once the copy has returned.
std::mutex query_lock;
// Being a set, it tells which addresses were asked for, not how often or in what order.
std::set<uint64_t> queried;
std::set<std::thread::id> query_threads;

int FakeQuery(uint64_t address, uint64_t* start, uint64_t* end, int* backed) {
    {
        std::lock_guard guard(query_lock);
        queried.insert(address);
        query_threads.insert(std::this_thread::get_id());
    }
    // Gives the bounds of the whole region, not clipped to the address: asking for b + 0x80000
    // answers b to b + 0x100000. The map is read without a lock because it changes only in SetUp
    // and TearDown.
    for (const FakeRegion& r : fake_map) {
        if (address >= r.start && address < r.end) {
            *start = r.start;
            *end = r.end;
            *backed = r.backed ? 1 : 0;
            return 1;
        }
    }
    return 0;
}

class SparseCopy : public testing::Test {
protected:
    static constexpr uint64_t kSize = 8ull << 20;
    static constexpr uint64_t kPage = 4096;

    void SetUp() override {
        void* p = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(p, MAP_FAILED);
        base = static_cast<uint8_t*>(p);
        // Filled before any page is protected, as a write would fault afterwards. The values vary
        // with the offset, so bytes taken from a wrong place are likely to differ.
        for (uint64_t i = 0; i < kSize; ++i)
            base[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
        const uint64_t b = reinterpret_cast<uint64_t>(base);
        // A gap, a mapped stretch with an unaligned end, a gap, a mapped stretch, then nothing at all.
        fake_map = {
            {b, b + (1 << 20), false},
            {b + (1 << 20), b + (5 << 20) + 123, true},
            {b + (5 << 20) + 123, b + (6 << 20), false},
            {b + (6 << 20), b + (7 << 20), true},
        };
        // Whole pages inside the gaps and past the end may not be read.
        Protect(0, 1 << 20);
        // Starts one page late because the page at 5 MiB also holds the last 123 backed bytes.
        // Reading the rest of that page doesn't crash, so stray bytes there are caught by the
        // comparison with Expected instead.
        Protect((5 << 20) + kPage, 6 << 20);
        Protect(7 << 20, kSize);
        // These sets are globals and may still hold what an earlier test asked for.
        queried.clear();
        query_threads.clear();
    }
    void TearDown() override {
        munmap(base, kSize);
        fake_map.clear();
    }
    void Protect(uint64_t from, uint64_t to) { ASSERT_EQ(mprotect(base + from, to - from, PROT_NONE), 0); }

    // What the copy must give: the bytes of backed stretches, zeros elsewhere.
    std::vector<uint8_t> Expected(uint64_t offset, uint64_t size) const {
        std::vector<uint8_t> out(size, 0);
        const uint64_t b = reinterpret_cast<uint64_t>(base);
        for (const FakeRegion& r : fake_map) {
            if (!r.backed)
                continue;
            // Clips the region to the requested window. For offset 5 MiB - 77 and size 1000, the
            // first backed region gives from = 5 MiB - 77 and to = 5 MiB + 123, so 200 bytes are
            // copied and 800 stay zero.
            const uint64_t from = std::max(r.start - b, offset);
            const uint64_t to = std::min(r.end - b, offset + size);
            // A region outside the window has from >= to; without this test the unsigned
            // difference would wrap to a huge length.
            if (from < to)
                std::memcpy(out.data() + (from - offset), base + from, to - from);
        }
        return out;
    }

    uint8_t* base = nullptr;
};

}  // namespace

TEST_F(SparseCopy, MatchesMemcpyWithUnmappedStretchesZeroed) {
    const uint64_t b = reinterpret_cast<uint64_t>(base);
    const struct {
        uint64_t offset;
        uint64_t size;
    } ranges[] = {
        {0, kSize},                          // gap, mapped, gap, mapped, past the end
        {(1 << 20) + 5, 4 << 20},            // mapped only (to just short of the unaligned end)
        {(5 << 20) - 77, 1000},              // across the unaligned end, small
        {(6 << 20) + 100, (2 << 20) - 100},  // mapped then past the last region
        {0, 0x1FFFFF},
        {0, 0x200000},
        {3, 0x200001},
    };
    for (const uint32_t workers : kWorkerCounts) {
        Pool pool(workers);
        for (const auto& r : ranges) {
            SCOPED_TRACE(testing::Message() << workers << " workers, offset " << r.offset << " size " << r.size);
            // The filler is neither zero nor left to chance, so a gap that the copy skips instead
            // of clearing shows up.
            std::vector<uint8_t> out(r.size, 0xEE);
            Common::GuestMemory::CopySparseMemory(pool, FakeQuery, b + r.offset, out.data(), r.size);
            EXPECT_TRUE(out == Expected(r.offset, r.size));
        }
    }
}

TEST_F(SparseCopy, SplitsFromTwoMebibytesIntoPieces) {
    const uint64_t b = reinterpret_cast<uint64_t>(base);
    Pool pool(2);
    std::vector<uint8_t> out(0x200000);

    // One byte short of the threshold: the caller alone, in one region loop.
    Common::GuestMemory::CopySparseMemory(pool, FakeQuery, b, out.data(), 0x1FFFFF);
    EXPECT_EQ(query_threads, std::set<std::thread::id>{std::this_thread::get_id()});
    // The first answer covers the gap up to 1 MiB, the second a mapped stretch that reaches past
    // the end of the copy, so two questions are enough.
    EXPECT_EQ(queried, (std::set<uint64_t>{b, b + (1 << 20)}));

    // At the threshold: four pieces of 512 KiB, each starting its own region loop.
    queried.clear();
    Common::GuestMemory::CopySparseMemory(pool, FakeQuery, b, out.data(), 0x200000);
    // 0x200000 / 0x80000 is 4. Each piece lies inside a single region, the second ending exactly
    // where the gap does, so each asks once, at its own start.
    EXPECT_EQ(queried, (std::set<uint64_t>{b, b + 0x80000, b + 0x100000, b + 0x180000}));
    EXPECT_TRUE(out == Expected(0, 0x200000));

    // Size 0 asks nothing.
    queried.clear();
    Common::GuestMemory::CopySparseMemory(pool, FakeQuery, b, out.data(), 0);
    EXPECT_TRUE(queried.empty());
}

TEST_F(SparseCopy, TheInstalledQueryAndTheProcessPool) {
    const uint64_t b = reinterpret_cast<uint64_t>(base);
    Common::GuestMemory::SetRegionQuery(FakeQuery);
    std::vector<uint8_t> out(kSize, 0xEE);
    Common::GuestMemory::CopySparseMemory(b, out.data(), kSize);
    EXPECT_TRUE(out == Expected(0, kSize));
    // Later copies must not reach FakeQuery, whose map TearDown empties.
    Common::GuestMemory::SetRegionQuery(nullptr);
}
