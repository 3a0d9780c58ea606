// Read-write locks called the way the game calls them, from host threads standing in for guest threads. Also built
// with ThreadSanitizer (sync_tsan_tests), where nothing may fork.
#include "runtime/rwlock.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "runtime/compat.h"
#include "runtime/kernel.h"
#include "runtime/module_resolvers.h"
#include "tests/runtime/sync_test_support.h"

namespace {

using sync_test::count_of;
using sync_test::eventually;

guest_word new_lock() {
    guest_word word = 0;
    EXPECT_EQ(guest_rwlock_init(&word, nullptr, "test"), 0);
    return word;
}

// A writer waits on the lock: a new reader is turned away then.
bool writer_waits(guest_word* word) {
    int32_t r = 0;
    // Asks from a new thread because the caller may hold a read itself, and a recursive read is
    // granted even when a writer waits. A held write lock gives the same busy result, so the
    // answer means a waiting writer only while the lock is held by readers.
    std::thread([&] {
        r = guest_rwlock_tryrdlock(word);
        // No writer was waiting and the read was granted, so it is given back to leave the lock as
        // it was.
        if (r == 0) guest_rwlock_unlock(word);
    }).join();
    return r == kernel_ebusy;
}

// A clock the test moves by hand; counts its readings so a test knows a waiter has looked at it.
std::atomic<uint64_t> fake_ms{1000000};
std::atomic<uint64_t> fake_reads{0};
// Called from waiting threads while the test moves the time, hence the atomics. The reading is
// counted before the time is loaded, so a test that needs a look at the new time waits for more
// than one further reading.
uint64_t fake_now() {
    fake_reads.fetch_add(1);
    return fake_ms.load();
}

// TearDown runs after a failed assertion too, so the hand-moved clock does not stay in place for
// the tests that follow.
class FakeClock : public ::testing::Test {
protected:
    void SetUp() override { runtime_rwlock_use_clock(fake_now, 2); }
    void TearDown() override { runtime_rwlock_use_clock(nullptr, 0); }
};

// ---- Ownership ----

TEST(Rwlock, ReadsNestAndBlockTheirOwnWrites) {
    guest_word lock = new_lock();
    EXPECT_EQ(guest_rwlock_rdlock(&lock), 0);
    EXPECT_EQ(guest_rwlock_tryrdlock(&lock), 0);
    // The thread would wait for its own read to end, so a blocking write reports a deadlock. The
    // try call never waits and just says busy.
    EXPECT_EQ(guest_rwlock_wrlock(&lock), kernel_edeadlk);
    EXPECT_EQ(guest_rwlock_trywrlock(&lock), kernel_ebusy);
    // A deadline that never comes: the call returns only if the deadlock is noticed before any
    // waiting starts.
    const guest_timespec far{INT64_MAX, 0};
    EXPECT_EQ(guest_rwlock_timedwrlock(&lock, &far), kernel_edeadlk);
    // Each read needs its own unlock, so the first one leaves the lock held.
    EXPECT_EQ(guest_rwlock_unlock(&lock), 0);
    EXPECT_EQ(guest_rwlock_trywrlock(&lock), kernel_ebusy) << "one read still held";
    EXPECT_EQ(guest_rwlock_unlock(&lock), 0);
    EXPECT_EQ(guest_rwlock_unlock(&lock), kernel_eperm) << "nobody holds it";
    EXPECT_EQ(guest_rwlock_wrlock(&lock), 0);
    EXPECT_EQ(guest_rwlock_rdlock(&lock), kernel_edeadlk);
    EXPECT_EQ(guest_rwlock_tryrdlock(&lock), kernel_ebusy);
    EXPECT_EQ(guest_rwlock_wrlock(&lock), kernel_edeadlk);
    EXPECT_EQ(guest_rwlock_unlock(&lock), 0);
    EXPECT_EQ(guest_rwlock_destroy(&lock), 0);
}

TEST(Rwlock, StaticWordIsCreatedByTheFirstAcquisitionOnly) {
    guest_word word = 0;
    // A zero word stands for a lock that has not been used yet. Unlock refuses it, and destroy
    // accepts it without creating anything, so the word is still 0 afterwards.
    EXPECT_EQ(guest_rwlock_unlock(&word), kernel_einval);
    EXPECT_EQ(guest_rwlock_destroy(&word), 0);
    EXPECT_EQ(word, 0u);
    // The first acquisition creates the lock and stores its name in the word; a try call does so
    // as well as a blocking one.
    EXPECT_EQ(guest_rwlock_trywrlock(&word), 0);
    EXPECT_GT(word, 1u);
    EXPECT_EQ(guest_rwlock_unlock(&word), 0);
    EXPECT_EQ(guest_rwlock_destroy(&word), 0);
}

TEST(Rwlock, WordsThatNameNoLockOfOursAreRefused) {
    // Readable memory that holds no lock. The calls must tell from their own records that the word
    // is unknown, not from what it points at.
    uint64_t not_a_lock[8] = {};
    guest_word foreign = reinterpret_cast<guest_word>(not_a_lock);
    // Long past, so that neither timed call could wait if it took the word for a lock.
    const guest_timespec deadline{0, 0};
    const int32_t results[] = {
        guest_rwlock_rdlock(&foreign),       guest_rwlock_wrlock(&foreign),
        guest_rwlock_tryrdlock(&foreign),    guest_rwlock_trywrlock(&foreign),
        guest_rwlock_timedrdlock(&foreign, &deadline), guest_rwlock_timedwrlock(&foreign, &deadline),
        guest_rwlock_unlock(&foreign),       guest_rwlock_destroy(&foreign),
        guest_rwlock_rdlock(nullptr),        guest_rwlock_unlock(nullptr),
        guest_rwlock_destroy(nullptr),       guest_rwlock_init(nullptr, nullptr, nullptr),
    };
    for (const int32_t r : results) EXPECT_EQ(r, kernel_einval);
    // A null attribute pointer asks for the defaults, but a pointer to an empty attribute word is
    // an error. The lock word must stay untouched when the init fails.
    guest_word null_attr = 0, lock = 0;
    EXPECT_EQ(guest_rwlock_init(&lock, &null_attr, "x"), kernel_einval);
    EXPECT_EQ(lock, 0u);
}

TEST(Rwlock, ADestroyedWordStaysDeadWhateverTheIndexHolds) {
    // Many destroyed locks leave the index with removed entries everywhere; the dead word must match none.
    std::vector<guest_word> words(300, 0);
    for (guest_word& w : words) ASSERT_EQ(guest_rwlock_init(&w, nullptr, "many"), 0);
    for (guest_word& w : words) ASSERT_EQ(guest_rwlock_destroy(&w), 0);
    // The marker is written directly, so the lookup is made for the bare value that every
    // destroyed word shares.
    guest_word dead = rwlock_word_destroyed;
    EXPECT_EQ(guest_rwlock_rdlock(&dead), kernel_einval);
    EXPECT_EQ(guest_rwlock_unlock(&dead), kernel_einval);
    EXPECT_EQ(guest_rwlock_destroy(&dead), kernel_einval);
}

TEST(Rwlock, DestroyRefusesAHeldLockAndLeavesADeadWord) {
    guest_word lock = new_lock();
    std::atomic<bool> locked{false}, release{false};
    // The holder is a separate thread that keeps its read until told otherwise, so the destroy is
    // tried while the lock is surely held.
    std::thread holder([&] {
        EXPECT_EQ(guest_rwlock_rdlock(&lock), 0);
        locked = true;
        while (!release) std::this_thread::yield();
        EXPECT_EQ(guest_rwlock_unlock(&lock), 0);
    });
    ASSERT_TRUE(eventually([&] { return locked.load(); }));
    EXPECT_EQ(guest_rwlock_destroy(&lock), kernel_ebusy);
    release = true;
    holder.join();
    EXPECT_EQ(guest_rwlock_destroy(&lock), 0);
    EXPECT_EQ(lock, rwlock_word_destroyed);
    const guest_timespec deadline{0, 0};
    // Unlike a zero word, a destroyed one is not turned into a new lock by the next acquisition.
    EXPECT_EQ(guest_rwlock_rdlock(&lock), kernel_einval);
    EXPECT_EQ(guest_rwlock_trywrlock(&lock), kernel_einval);
    EXPECT_EQ(guest_rwlock_timedrdlock(&lock, &deadline), kernel_einval);
    EXPECT_EQ(guest_rwlock_unlock(&lock), kernel_einval);
    EXPECT_EQ(guest_rwlock_destroy(&lock), kernel_einval);
}

// ---- Waiting ----

// Every held or awaited lock, as runtime_rwlock_dump prints them.
std::string dump() {
    // Takes over the capture of standard error, of which GoogleTest allows one at a time. A test
    // that is already capturing it cannot call this.
    testing::internal::CaptureStderr();
    runtime_rwlock_dump();
    return testing::internal::GetCapturedStderr();
}

// The dump lists a thread that waits without holding anything as "thread N: waiting".
bool dump_shows_waiting(uint64_t thread) {
    // The colon after the number keeps thread 1 from matching the line of thread 11.
    return dump().find("    thread " + std::to_string(thread) + ": waiting\n") != std::string::npos;
}

// How many locks were ever created, from the module's report.
size_t locks_created() {
    testing::internal::CaptureStdout();
    runtime_rwlock_report();
    const std::string out = testing::internal::GetCapturedStdout();
    // Eight is the length of "created=". The count never goes down when a lock is destroyed, so
    // callers compare two readings.
    return std::strtoull(out.c_str() + out.find("created=") + 8, nullptr, 10);
}

// The reader has read the lock before, as a game's threads have: its next read takes the common path.
TEST(Rwlock, AnotherThreadsReadWaitsForTheWriterToUnlock) {
    guest_word lock = new_lock();
    std::atomic<uint64_t> reader_id{0};
    std::atomic<bool> written{false}, entered{false};
    std::thread reader([&] {
        EXPECT_EQ(guest_rwlock_rdlock(&lock), 0);
        EXPECT_EQ(guest_rwlock_unlock(&lock), 0);
        // Published only after the first read has been released, so the main thread's write lock
        // cannot run into it.
        reader_id = compat_thread_id();
        while (!written) std::this_thread::yield();
        EXPECT_EQ(guest_rwlock_rdlock(&lock), 0);
        entered = true;
        EXPECT_EQ(guest_rwlock_unlock(&lock), 0);
    });
    ASSERT_TRUE(eventually([&] { return reader_id != 0; }));
    ASSERT_EQ(guest_rwlock_wrlock(&lock), 0);
    written = true;
    // Ends either way: the reader shows up as waiting, or it got in, which is the failure tested
    // next. No fixed sleep has to guess when it has reached the lock.
    ASSERT_TRUE(eventually([&] { return entered || dump_shows_waiting(reader_id); }));
    EXPECT_FALSE(entered) << "a read was granted while another thread holds the write lock";
    EXPECT_EQ(guest_rwlock_unlock(&lock), 0);
    reader.join();
    EXPECT_TRUE(entered);
    EXPECT_EQ(guest_rwlock_destroy(&lock), 0);
}

// An unlock releases the calling thread's read, also when another thread's read is the newer one.
TEST(Rwlock, AnUnlockReleasesTheCallersOwnRead) {
    guest_word lock = new_lock();
    ASSERT_EQ(guest_rwlock_rdlock(&lock), 0);
    std::atomic<uint64_t> other_id{0};
    std::atomic<bool> release{false};
    std::thread other([&] {
        EXPECT_EQ(guest_rwlock_rdlock(&lock), 0);
        other_id = compat_thread_id();
        while (!release) std::this_thread::yield();
        EXPECT_EQ(guest_rwlock_unlock(&lock), 0);
    });
    // From here the other thread's read is the newer one and this thread's the older, the order in
    // which releasing simply the latest read would pick the wrong one.
    ASSERT_TRUE(eventually([&] { return other_id != 0; }));
    EXPECT_EQ(guest_rwlock_unlock(&lock), 0);
    const std::string held = dump();
    // The other thread must still be listed with its one read, and the calling thread must not
    // appear at all.
    EXPECT_NE(held.find("    thread " + std::to_string(other_id) + ": 1 read(s)"), std::string::npos) << held;
    EXPECT_EQ(held.find("    thread " + std::to_string(compat_thread_id()) + ": "), std::string::npos) << held;
    release = true;
    other.join();
    EXPECT_EQ(guest_rwlock_destroy(&lock), 0);
}

// Threads that meet a static word at once get one lock between them.
TEST(Rwlock, AStaticWordRacedByManyThreadsBecomesOneLock) {
    constexpr int rounds = 40, racers = 8;
    const size_t before = locks_created();
    for (int round = 0; round < rounds; ++round) {
        guest_word word = 0;
        std::atomic<int> arrived{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < racers; ++t)
            threads.emplace_back([&] {
                // All racers spin here until the last has arrived, so that they meet the zero word
                // as close together as possible.
                arrived.fetch_add(1);
                while (arrived.load() < racers) std::this_thread::yield();
                // Losing the try lock is a valid outcome. What counts is that the losers met the
                // winner's lock and did not make one of their own.
                if (guest_rwlock_trywrlock(&word) == 0) {
                    EXPECT_EQ(guest_rwlock_unlock(&word), 0);
                }
            });
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(guest_rwlock_destroy(&word), 0);
    }
    // One lock for each of the 40 rounds; a second one created in any round would raise the
    // difference.
    EXPECT_EQ(locks_created() - before, size_t(rounds));
}

// A read and its unlock give the thread's entry back for its next read: a game's millions of them keep no memory.
TEST(Rwlock, ReadsAndUnlocksKeepNoMemory) {
    guest_word lock = new_lock();
    // The first pair may allocate what the thread and the lock need once, so it is done before the
    // memory is measured.
    ASSERT_EQ(guest_rwlock_rdlock(&lock), 0);
    ASSERT_EQ(guest_rwlock_unlock(&lock), 0);
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 100000; ++i) {
        ASSERT_EQ(guest_rwlock_rdlock(&lock), 0);
        ASSERT_EQ(guest_rwlock_unlock(&lock), 0);
    }
    // One mebibyte over 100000 rounds is about 10 bytes each, less than the smallest block malloc
    // hands out, so even one block kept per round would exceed it. The difference is signed
    // because the use may also fall.
    EXPECT_LT(int64_t(mallinfo2().uordblks) - int64_t(before), int64_t(1) << 20);
    EXPECT_EQ(guest_rwlock_destroy(&lock), 0);
}

// A thread's last thread-local destructors may still take locks after its spare entries were handed on: the read
// taken there stays the ended thread's, whoever takes the next entry.
struct read_at_thread_end {
    guest_word* lock = nullptr;
    ~read_at_thread_end() {
        if (lock) {
            // No unlock follows, so the read stays on record under a thread that no longer exists.
            EXPECT_EQ(guest_rwlock_rdlock(lock), 0);
        }
    }
};

TEST(Rwlock, AReadTakenAsAThreadEndsKeepsItsEntry) {
    guest_word lock = new_lock(), other = new_lock();
    std::atomic<uint64_t> ended_id{0};
    std::thread([&] {
        // Thread-local objects are destroyed in the reverse order of their construction, so this
        // declaration has to stay ahead of the first lock call.
        thread_local read_at_thread_end at_end;  // made before the first lock call: destroyed after its spares go
        at_end.lock = &lock;
        ASSERT_EQ(guest_rwlock_rdlock(&lock), 0);
        ASSERT_EQ(guest_rwlock_unlock(&lock), 0);
        ended_id = compat_thread_id();
    }).join();
    // Takes a read on a different lock right after the first thread has gone. If that thread's
    // last entry had been handed on while in use, this read would overwrite it. Both locks stay
    // held at the end, so neither is destroyed.
    std::thread([&] { EXPECT_EQ(guest_rwlock_rdlock(&other), 0); }).join();
    const std::string held = dump();
    EXPECT_NE(held.find("    thread " + std::to_string(ended_id) + ": 1 read(s)"), std::string::npos) << held;
}

TEST(Rwlock, AWaitingWriterHoldsBackNewReadersButNotRecursiveOnes) {
    guest_word lock = new_lock();
    ASSERT_EQ(guest_rwlock_rdlock(&lock), 0);
    std::atomic<int> order{0};
    int writer_turn = -1, reader_turn = -1;
    // The writer blocks on the main thread's read. It takes its turn number while holding the
    // lock, as the reader does later, so the numbers give the order in which the lock was granted.
    std::thread writer([&] {
        EXPECT_EQ(guest_rwlock_wrlock(&lock), 0);
        writer_turn = order++;
        EXPECT_EQ(guest_rwlock_unlock(&lock), 0);
    });
    ASSERT_TRUE(eventually([&] { return writer_waits(&lock); }));
    // Were this read held back, neither side could go on: the writer waits for this thread's first
    // read, and this thread would wait for the writer.
    EXPECT_EQ(guest_rwlock_rdlock(&lock), 0) << "a thread holding a read is not held back";
    std::thread reader([&] {
        EXPECT_EQ(guest_rwlock_rdlock(&lock), 0);
        reader_turn = order++;
        EXPECT_EQ(guest_rwlock_unlock(&lock), 0);
    });
    // Time for the reader to reach the lock. If it comes later the check still holds, since
    // neither thread can get in before the two unlocks.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(order.load(), 0);
    // The main thread holds two reads by now, and the writer gets in only after both are gone.
    EXPECT_EQ(guest_rwlock_unlock(&lock), 0);
    EXPECT_EQ(guest_rwlock_unlock(&lock), 0);
    writer.join();
    reader.join();
    EXPECT_EQ(writer_turn, 0);
    EXPECT_EQ(reader_turn, 1);
    EXPECT_EQ(guest_rwlock_destroy(&lock), 0);
}

TEST(Rwlock, TimedAcquisitions) {
    guest_word lock = new_lock();
    // The nanoseconds must lie between 0 and 999999999. The lock is free at this point, so the
    // error shows that the deadline is checked even when no wait would be needed.
    const guest_timespec bad_ns{0, 1000000000}, negative_ns{0, -1};
    EXPECT_EQ(guest_rwlock_timedrdlock(&lock, &bad_ns), kernel_einval);
    EXPECT_EQ(guest_rwlock_timedwrlock(&lock, &negative_ns), kernel_einval);
    EXPECT_EQ(guest_rwlock_timedrdlock(&lock, nullptr), kernel_einval);

    std::atomic<bool> locked{false}, release{false};
    std::thread holder([&] {
        EXPECT_EQ(guest_rwlock_wrlock(&lock), 0);
        locked = true;
        while (!release) std::this_thread::yield();
        EXPECT_EQ(guest_rwlock_unlock(&lock), 0);
    });
    ASSERT_TRUE(eventually([&] { return locked.load(); }));
    const guest_timespec past{1, 0};
    EXPECT_EQ(guest_rwlock_timedrdlock(&lock, &past), kernel_etimedout);
    EXPECT_EQ(guest_rwlock_timedwrlock(&lock, &past), kernel_etimedout);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Now plus 20 ms with the carry into the seconds: 985000000 ns becomes 1005000000, so one
    // second is added and 5000000 ns remain. Without it the value would be out of range and
    // refused as invalid.
    const guest_timespec soon{now.tv_sec + (now.tv_nsec >= 980000000), (now.tv_nsec + 20000000) % 1000000000};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(guest_rwlock_timedwrlock(&lock, &soon), kernel_etimedout);
    // Half of the 20 ms is enough, as part of it passes before the call and the deadline runs on
    // another clock than the one measuring here.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10));
    release = true;
    holder.join();
    // A writer still counted as waiting after its timeout would hold back new readers for good.
    EXPECT_FALSE(writer_waits(&lock)) << "a timed-out writer leaves nothing behind";
    const guest_timespec later{now.tv_sec + 60, 0};
    EXPECT_EQ(guest_rwlock_timedrdlock(&lock, &later), 0);
    EXPECT_EQ(guest_rwlock_unlock(&lock), 0);
    EXPECT_EQ(guest_rwlock_destroy(&lock), 0);
}

// ---- Releases by a thread that holds nothing ----

size_t foreign_releases_so_far() {
    testing::internal::CaptureStdout();
    runtime_rwlock_report();
    const std::string line = testing::internal::GetCapturedStdout();
    const size_t at = line.find("released by another thread=");
    // 27 is the length of the text searched for. A report without this field counts as no such
    // release.
    return at == std::string::npos ? 0 : std::stoul(line.substr(at + 27));
}

TEST(Rwlock, AnotherThreadsHoldIsReleasedAndTheFirstSuchReleaseIsReported) {
    guest_word a = new_lock(), b = new_lock();
    uint64_t writer_id = 0;
    // The thread ends while it still holds a write on one lock and two reads on the other, so the
    // unlocks below come from a thread that holds nothing.
    std::thread([&] {
        writer_id = compat_thread_id();
        EXPECT_EQ(guest_rwlock_wrlock(&a), 0);
        EXPECT_EQ(guest_rwlock_rdlock(&b), 0);
        EXPECT_EQ(guest_rwlock_rdlock(&b), 0);
    }).join();
    // The notice is printed once per process and another test may have used it up. This must come
    // before the capture, because the helper captures standard output itself.
    const bool first_in_process = foreign_releases_so_far() == 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(guest_rwlock_unlock(&a), 0);
    EXPECT_EQ(guest_rwlock_unlock(&b), 0);
    EXPECT_EQ(guest_rwlock_unlock(&b), 0);
    // Both reads are gone by now, so there is no hold left to release on anyone's behalf.
    EXPECT_EQ(guest_rwlock_unlock(&b), kernel_eperm);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count_of(out, "released by thread"), first_in_process ? 1u : 0u) << out;
    if (first_in_process) {
        EXPECT_EQ(out.rfind("Runtime: rwlock write hold of thread " + std::to_string(writer_id) + " released by thread " +
                                std::to_string(compat_thread_id()) + " (0x",
                            0),
                  0u)
            << out;
    }
    EXPECT_EQ(guest_rwlock_trywrlock(&a), 0) << "the write hold is gone";
    EXPECT_EQ(guest_rwlock_unlock(&a), 0);
    EXPECT_EQ(guest_rwlock_trywrlock(&b), 0);
    EXPECT_EQ(guest_rwlock_unlock(&b), 0);
    EXPECT_EQ(guest_rwlock_destroy(&a), 0);
    EXPECT_EQ(guest_rwlock_destroy(&b), 0);
}

// ---- Diagnostics ----

TEST_F(FakeClock, AWaitOfFiveSecondsIsReportedOnceWithTheHoldersAndTheEventFlags) {
    guest_word lock = new_lock();
    const uint64_t holder_id = compat_thread_id();
    ASSERT_EQ(guest_rwlock_rdlock(&lock), 0);
    ASSERT_EQ(guest_rwlock_rdlock(&lock), 0);
    uint64_t writer_id = 0;
    // Standard error is captured for the rest of the test, so the dump helpers are out of reach
    // and writer_waits is used to see that the writer has arrived.
    testing::internal::CaptureStderr();
    std::thread writer([&] {
        writer_id = compat_thread_id();
        EXPECT_EQ(guest_rwlock_wrlock(&lock), 0);
        EXPECT_EQ(guest_rwlock_unlock(&lock), 0);
    });
    ASSERT_TRUE(eventually([&] { return writer_waits(&lock); }));
    // Just short of five seconds: nothing yet, however often the writer looks. Then five seconds: the writer's
    // next look reports (and the report reads the clock for the hold ages).
    uint64_t seen = fake_reads.load();
    fake_ms += 4990;
    // Further readings show that the writer has looked at the clock since it was moved, so the
    // silence at 4990 ms is a real result.
    ASSERT_TRUE(eventually([&] { return fake_reads.load() >= seen + 3; }));
    seen = fake_reads.load();
    fake_ms += 10;
    ASSERT_TRUE(eventually([&] { return fake_reads.load() >= seen + 2; }));
    // A second full five seconds pass, so a report repeated at each interval would show up in the
    // count below.
    fake_ms += 5000;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // many more slices: still one report
    EXPECT_EQ(guest_rwlock_unlock(&lock), 0);
    EXPECT_EQ(guest_rwlock_unlock(&lock), 0);
    writer.join();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string hang = "Runtime: thread " + std::to_string(writer_id) +
                             " has waited 5 s for a write lock (caller 0x";
    ASSERT_EQ(count_of(err, hang), 1u) << err;
    // The searches below start here, so they look at the hang report and not at anything printed
    // earlier.
    const size_t at = err.find(hang);
    EXPECT_NE(err.find("; the game hangs here unless a holder releases it:\n  rwlock ", at), std::string::npos) << err;
    EXPECT_NE(err.find(": readers 2, writer 0, waiting writers ", at), std::string::npos) << err;
    // The two reads of one thread are listed as one hold, and its age is taken from the hand-moved
    // clock: 4990 + 10 ms.
    EXPECT_NE(err.find("    thread " + std::to_string(holder_id) + ": 2 read(s), taken 5.0 s ago by 0x", at),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("    thread " + std::to_string(writer_id) + ": waiting\n", at), std::string::npos) << err;
    EXPECT_NE(err.find("Runtime: event flags with waiting threads:\n", at), std::string::npos) << err;
    EXPECT_EQ(guest_rwlock_destroy(&lock), 0);
}

TEST_F(FakeClock, StaleHoldsAreThoseOlderThanTheSecondsGiven) {
    guest_word lock = new_lock();
    // A baseline, since holds left by other tests may be counted as well.
    const size_t before = runtime_rwlock_stale_holds(10);
    ASSERT_EQ(guest_rwlock_wrlock(&lock), 0);
    fake_ms += 10000;
    EXPECT_EQ(runtime_rwlock_stale_holds(10), before) << "exactly 10 s is not older";
    // The hold is now 11 s old: older than 10, but not older than 11, so the two limits below give
    // different answers.
    fake_ms += 1000;
    EXPECT_EQ(runtime_rwlock_stale_holds(10), before + 1);
    EXPECT_EQ(runtime_rwlock_stale_holds(11), 0u);

    testing::internal::CaptureStderr();
    runtime_rwlock_dump();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Runtime: rwlocks held now:\n", 0), 0u) << err;
    EXPECT_NE(err.find(": readers 0, writer 1, waiting writers 0\n    thread " + std::to_string(compat_thread_id()) +
                       ": 0 read(s), WRITE, taken 11.0 s ago by 0x"),
              std::string::npos)
        << err;
    EXPECT_EQ(guest_rwlock_unlock(&lock), 0);
    EXPECT_EQ(runtime_rwlock_stale_holds(10), before);
    EXPECT_EQ(guest_rwlock_destroy(&lock), 0);
}

TEST(Rwlock, ManyThreadsKeepTheLockConsistent) {
    // Left at zero, so the threads also race to create the lock with their first acquisition.
    guest_word lock = 0;
    // A plain integer on purpose: only the lock protects it, so a broken lock loses increments or
    // shows as a data race under ThreadSanitizer.
    int64_t shared = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Every fourth turn is a write, shifted by the thread number so the threads do not
                // all write at the same i. In 2000 turns that makes exactly 500 writes per thread,
                // whatever the shift.
                if ((i + t) % 4 == 0) {
                    ASSERT_EQ(guest_rwlock_wrlock(&lock), 0);
                    ++shared;
                } else {
                    ASSERT_EQ(guest_rwlock_rdlock(&lock), 0);
                    // Volatile, so that the compiler keeps the otherwise unused read and it can
                    // collide with a writer.
                    [[maybe_unused]] volatile int64_t seen = shared;
                }
                ASSERT_EQ(guest_rwlock_unlock(&lock), 0);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(shared, 6 * 500);
    EXPECT_EQ(guest_rwlock_destroy(&lock), 0);
}

TEST(Rwlock, ResolverServesTheNineCalls) {
    EXPECT_EQ(runtime_rwlock_resolve("6ULAa0fq4jA#libkernel"), reinterpret_cast<const void*>(guest_rwlock_init));
    EXPECT_EQ(runtime_rwlock_resolve("adh--6nIqTk#libkernel"),
              reinterpret_cast<const void*>(guest_rwlock_timedwrlock));
    EXPECT_EQ(runtime_rwlock_resolve("+L98PIbGttk#libkernel"), reinterpret_cast<const void*>(guest_rwlock_unlock));
    // The library is part of the key: the same identifier under another library must not be found.
    EXPECT_EQ(runtime_rwlock_resolve("+L98PIbGttk#libc"), nullptr);
    testing::internal::CaptureStdout();
    runtime_rwlock_report();
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Runtime: rwlocks created=", 0), 0u);
}

#ifndef __SANITIZE_THREAD__
TEST(RwlockDeathTest, NonDefaultAttributesStopTheProcess) {
    guest_word attr = 0x1234, lock = 0;
    // EXPECT_EXIT matches only standard error, so the child joins standard output to it and the
    // message is found on either stream. The flush comes first so that text still buffered from
    // before does not end up in the matched output.
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            dup2(2, 1);
            guest_rwlock_init(&lock, &attr, "x");
        },
        testing::ExitedWithCode(21), "STOP: non-default PS4 rwlock attributes are not implemented\n");
}
#endif

}  // namespace
