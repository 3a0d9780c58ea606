// Mutexes and condition variables, called the way the game calls them, from host threads standing in for guest
// threads. Also built with ThreadSanitizer (kernel_sync_tsan_tests), so nothing here may fork or end the process.
#include "runtime/mutex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "runtime/kernel.h"
#include "runtime/module_resolvers.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Runs `body` on another host thread and waits for it.
template <typename F>
void on_other_thread(F&& body) {
    // Joining before returning lets the body capture the caller's locals by reference.
    std::thread t(std::forward<F>(body));
    t.join();
}

// Makes a mutex of the given type through an attribute object. The attribute is destroyed before
// the mutex is used, so the mutex must not depend on it afterwards. The returned word is a handle
// to the object and may be copied. The checks are EXPECT because ASSERT needs a function that
// returns void.
guest_word typed_mutex(int32_t type) {
    guest_word attr = 0, mutex = 0;
    EXPECT_EQ(guest_mutexattr_init(&attr), 0);
    EXPECT_EQ(guest_mutexattr_settype(&attr, type), 0);
    EXPECT_EQ(guest_mutex_init(&mutex, &attr, "test"), 0);
    EXPECT_EQ(guest_mutexattr_destroy(&attr), 0);
    return mutex;
}

// Counts occurrences of `part`, which equals the number of lines as long as a line holds it at
// most once.
size_t count_lines_with(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// ---- Static words, destroy, types ----

TEST(MutexStaticWords, ZeroAndOneBecomeErrorCheckingMutexesOnFirstLock) {
    // 0 and 1 are the two values of a statically initialised word; no init call is made before the
    // first lock.
    for (const guest_word initial : {guest_word(0), guest_word(1)}) {
        SCOPED_TRACE(initial);
        const uint64_t created = runtime_mutex_counters().created;
        guest_word word = initial;
        EXPECT_EQ(guest_mutex_lock(&word), 0);
        // 0 and 1 are static words and 2 marks a destroyed mutex, so a larger value is the address
        // of an object, which begins with its magic number.
        EXPECT_GT(word, 2u) << "the word holds the new object";
        EXPECT_EQ(*reinterpret_cast<const uint32_t*>(word), mutex_magic);
        EXPECT_EQ(runtime_mutex_counters().created, created + 1);
        // The second lock returns an error and does not block, which shows the error-checking
        // type. The kernel calls return console codes, while the posix variants return the plain
        // number: 11 for deadlock, 16 for busy, 1 for not permitted.
        EXPECT_EQ(guest_mutex_lock(&word), kernel_edeadlk);
        EXPECT_EQ(guest_posix_mutex_lock(&word), 11);
        EXPECT_EQ(guest_mutex_trylock(&word), kernel_ebusy);
        EXPECT_EQ(guest_posix_mutex_trylock(&word), 16);
        EXPECT_EQ(guest_mutex_unlock(&word), 0);
        EXPECT_EQ(guest_mutex_unlock(&word), kernel_eperm);
        EXPECT_EQ(guest_posix_mutex_unlock(&word), 1);
    }
}

TEST(MutexStaticWords, TrylockAndTimedLockCreateTooButUnlockAndDestroyDoNot) {
    // Both static values are tried with each group: a and b are locked, c and d are not.
    guest_word a = 0, b = 1, c = 0, d = 1;
    EXPECT_EQ(guest_mutex_trylock(&a), 0);
    EXPECT_EQ(guest_mutex_timedlock(&b, 1000), 0);
    EXPECT_GT(a, 2u);
    EXPECT_GT(b, 2u);
    EXPECT_EQ(guest_mutex_unlock(&a), 0);
    EXPECT_EQ(guest_mutex_unlock(&b), 0);

    // A static word that was never locked has no holder, so unlocking it is refused. Destroying it
    // succeeds, and in both cases the word keeps its value, as the checks below confirm.
    EXPECT_EQ(guest_mutex_unlock(&c), kernel_eperm);
    EXPECT_EQ(guest_posix_mutex_unlock(&d), 1);
    EXPECT_EQ(guest_mutex_destroy(&c), 0);
    EXPECT_EQ(guest_posix_mutex_destroy(&d), 0);
    EXPECT_EQ(c, 0u);
    EXPECT_EQ(d, 1u);
}

TEST(MutexStaticWords, ConcurrentFirstLocksCreateOneMutexThatExcludes) {
    constexpr int threads = 8, rounds = 2000;
    const uint64_t created = runtime_mutex_counters().created;
    guest_word word = 0;
    uint64_t guarded = 0;  // only touched under the guest mutex
    std::atomic<int> failures{0};
    // Holds the threads back until all have been started, so that their first locks on the static
    // word collide.
    std::atomic<bool> go{false};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < rounds; ++i) {
                if (guest_mutex_lock(&word) != 0) ++failures;
                // A plain increment: without exclusion, updates would be lost and the sum would
                // fall short of 8 * 2000 = 16000.
                ++guarded;
                if (guest_mutex_unlock(&word) != 0) ++failures;
            }
        });
    }
    go = true;
    for (std::thread& t : pool) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(guarded, uint64_t(threads) * rounds);
    // However many threads found the word at 0, one object may result. With two, threads could
    // hold different mutexes at the same time.
    EXPECT_EQ(runtime_mutex_counters().created, created + 1);
}

TEST(MutexDestroy, DestroyedWordRefusesEverythingUntilInitialisedAgain) {
    guest_word word = 0;
    ASSERT_EQ(guest_mutex_init(&word, nullptr, nullptr), 0);
    // Keeps the object's address, because destroying overwrites the word with 2.
    const guest_word object = word;
    ASSERT_EQ(guest_mutex_destroy(&word), 0);
    EXPECT_EQ(word, 2u);
    // 2 must not be taken for a static word: a lock that created a new mutex here would hide a use
    // after destroy.
    EXPECT_EQ(guest_mutex_lock(&word), kernel_einval);
    EXPECT_EQ(guest_mutex_trylock(&word), kernel_einval);
    EXPECT_EQ(guest_mutex_timedlock(&word, 0), kernel_einval);
    EXPECT_EQ(guest_mutex_unlock(&word), kernel_einval);
    EXPECT_EQ(guest_mutex_destroy(&word), kernel_einval);
    EXPECT_EQ(guest_posix_mutex_lock(&word), 22);
    EXPECT_EQ(guest_posix_mutex_destroy(&word), 22);
    // This reads the object after its destruction, so the runtime must not release that memory.
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(object), mutex_magic) << "the object itself stays";

    // Init does not look at the old value, so it also accepts the word of a destroyed mutex.
    ASSERT_EQ(guest_posix_mutex_init(&word, nullptr), 0);
    EXPECT_EQ(guest_mutex_lock(&word), 0);
    EXPECT_EQ(guest_mutex_unlock(&word), 0);
}

TEST(MutexDestroy, NullWordsAreInvalid) {
    EXPECT_EQ(guest_mutex_init(nullptr, nullptr, nullptr), kernel_einval);
    EXPECT_EQ(guest_mutex_lock(nullptr), kernel_einval);
    EXPECT_EQ(guest_mutex_trylock(nullptr), kernel_einval);
    EXPECT_EQ(guest_mutex_timedlock(nullptr, 10), kernel_einval);
    EXPECT_EQ(guest_mutex_unlock(nullptr), kernel_einval);
    EXPECT_EQ(guest_mutex_destroy(nullptr), kernel_einval);
    EXPECT_EQ(guest_posix_mutex_unlock(nullptr), 22);
}

// What a second lock by the holder and the calls of another thread give, by type.
TEST(MutexTypes, OwnershipAndRelockingFollowTheType) {
    // Expected results for one type. A trylock result of 0 means that the holder went one level
    // deeper, which the number of unlocks below depends on.
    struct type_case {
        int32_t type;
        int32_t trylock_by_holder;  // trylock, never a blocking relock: a normal mutex would deadlock
        int32_t unlock_by_other;
    };
    const type_case cases[] = {
        {mutex_type_error_check, kernel_ebusy, kernel_eperm},
        {mutex_type_recursive, 0, kernel_eperm},
        {mutex_type_normal, kernel_ebusy, 0 /* not checked: a normal mutex has no owner */},
        {mutex_type_adaptive, kernel_ebusy, kernel_eperm},
    };
    for (const type_case& c : cases) {
        SCOPED_TRACE(c.type);
        guest_word word = typed_mutex(c.type);
        ASSERT_EQ(guest_mutex_lock(&word), 0);
        EXPECT_EQ(guest_mutex_trylock(&word), c.trylock_by_holder);
        // The other thread finds the mutex busy whatever its type, including a recursive one that
        // its holder could take again.
        on_other_thread([&] {
            EXPECT_EQ(guest_mutex_trylock(&word), kernel_ebusy);
            // For a normal mutex this unlock could release the holder's lock, and the unlock
            // further down would then act on a free mutex.
            if (c.type != mutex_type_normal) {
                EXPECT_EQ(guest_mutex_unlock(&word), c.unlock_by_other);
            }
        });
        // The holder's successful trylock on a recursive mutex added a second level, so it takes
        // two unlocks to free it.
        const int unlocks = c.trylock_by_holder == 0 ? 2 : 1;
        for (int i = 0; i < unlocks; ++i) EXPECT_EQ(guest_mutex_unlock(&word), 0);
        if (c.type != mutex_type_normal) {
            EXPECT_EQ(guest_mutex_unlock(&word), kernel_eperm);
        }
        // A different thread has to ask: for a recursive mutex, success on the holder's own thread
        // would not prove that it is free.
        on_other_thread([&] {
            EXPECT_EQ(guest_mutex_trylock(&word), 0) << "free after the holder's last unlock";
            EXPECT_EQ(guest_mutex_unlock(&word), 0);
        });
    }
}

TEST(MutexTypes, RecursiveMutexNeedsAsManyUnlocksAsLocks) {
    guest_word word = typed_mutex(mutex_type_recursive);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(guest_mutex_lock(&word), 0);
    for (int i = 0; i < 3; ++i) {
        // Checked after 0, 1 and 2 of the three unlocks; the mutex has to stay busy each time. The
        // holder's own trylock would succeed here and show nothing.
        on_other_thread([&] { EXPECT_EQ(guest_mutex_trylock(&word), kernel_ebusy) << "after " << i << " unlocks"; });
        EXPECT_EQ(guest_mutex_unlock(&word), 0);
    }
    on_other_thread([&] {
        EXPECT_EQ(guest_mutex_trylock(&word), 0);
        EXPECT_EQ(guest_mutex_unlock(&word), 0);
    });
}

TEST(MutexAttributes, ArgumentsAreChecked) {
    guest_word attr = 0, empty = 0, word = 0;
    EXPECT_EQ(guest_mutexattr_init(nullptr), kernel_einval);
    EXPECT_EQ(guest_posix_mutexattr_init(nullptr), 22);
    ASSERT_EQ(guest_mutexattr_init(&attr), 0);
    // The attribute word points to an object whose first 32 bits are the type.
    EXPECT_EQ(*reinterpret_cast<const int32_t*>(attr), mutex_type_error_check) << "the default type";

    struct settype_case {
        int32_t type;
        int32_t result;
    };
    // Types 1 to 4 are accepted, and 0, 5 and -1 lie just outside or below that range. The refused
    // calls leave the stored type alone, so 4, the last one accepted, is still there for the check
    // after setprotocol.
    for (const settype_case c : {settype_case{0, kernel_einval}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, kernel_einval},
                                 {-1, kernel_einval}}) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(guest_mutexattr_settype(&attr, c.type), c.result);
        EXPECT_EQ(guest_posix_mutexattr_settype(&attr, c.type), posix_result(c.result));
    }
    // `empty` is 0, an attribute that was never initialised, and is refused just like a null
    // pointer.
    EXPECT_EQ(guest_mutexattr_settype(&empty, 1), kernel_einval);
    EXPECT_EQ(guest_mutexattr_settype(nullptr, 1), kernel_einval);

    for (const int32_t protocol : {0, 1, 2}) EXPECT_EQ(guest_mutexattr_setprotocol(&attr, protocol), 0) << protocol;
    EXPECT_EQ(guest_mutexattr_setprotocol(&attr, 3), kernel_einval);
    EXPECT_EQ(guest_mutexattr_setprotocol(&attr, -1), kernel_einval);
    EXPECT_EQ(guest_mutexattr_setprotocol(&empty, 0), kernel_einval);
    EXPECT_EQ(*reinterpret_cast<const int32_t*>(attr), 4) << "setprotocol stores nothing";

    // A pointer to an empty attribute is an error, whereas a null attribute pointer, as other
    // tests pass it, means the defaults.
    EXPECT_EQ(guest_mutex_init(&word, &empty, nullptr), kernel_einval);
    *reinterpret_cast<int32_t*>(attr) = 9;  // a type word the game damaged
    // Init checks the stored type again and does not rely on settype having done so. The mutex
    // word stays 0 when it fails.
    EXPECT_EQ(guest_mutex_init(&word, &attr, nullptr), kernel_einval);
    EXPECT_EQ(word, 0u);

    EXPECT_EQ(guest_mutexattr_destroy(&attr), 0);
    EXPECT_EQ(attr, 0u);
    // The first destroy set the word to 0, so the second finds no attribute and is refused.
    EXPECT_EQ(guest_mutexattr_destroy(&attr), kernel_einval);
    EXPECT_EQ(guest_posix_mutexattr_destroy(nullptr), 22);

    guest_word cond_attr = 0;
    EXPECT_EQ(guest_condattr_init(nullptr), kernel_einval);
    ASSERT_EQ(guest_condattr_init(&cond_attr), 0);
    EXPECT_NE(cond_attr, 0u);
    EXPECT_EQ(guest_condattr_destroy(&cond_attr), 0);
    EXPECT_EQ(cond_attr, 0u);
    EXPECT_EQ(guest_condattr_destroy(&cond_attr), kernel_einval);
}

// ---- Timed calls ----

TEST(MutexTimed, TimedLockTimesOutWhileAnotherThreadHoldsTheMutex) {
    guest_word word = 0;
    std::atomic<bool> held{false}, release{false};
    // Keeps the mutex until `release` is set, so the timed calls below meet a mutex held by
    // another thread.
    std::thread holder([&] {
        EXPECT_EQ(guest_mutex_lock(&word), 0);
        held = true;
        while (!release.load()) std::this_thread::yield();
        EXPECT_EQ(guest_mutex_unlock(&word), 0);
    });
    while (!held.load()) std::this_thread::yield();
    const auto start = clock_type::now();
    // Time-outs are in microseconds: 20000 is 20 ms. The check below asks for 15 ms only, to leave
    // room for clock and timer differences.
    EXPECT_EQ(guest_mutex_timedlock(&word, 20000), kernel_etimedout);
    EXPECT_GE(clock_type::now() - start, std::chrono::milliseconds(15)) << "it waited about the time asked";
    // A time-out of 0 on a held mutex fails without a wait.
    EXPECT_EQ(guest_mutex_timedlock(&word, 0), kernel_etimedout);
    release = true;
    // The limit is 10 seconds, far more than the holder needs to see `release` and unlock.
    EXPECT_EQ(guest_mutex_timedlock(&word, 10000000), 0) << "the release during the wait ends it";
    EXPECT_EQ(guest_mutex_unlock(&word), 0);
    holder.join();
}

TEST(MutexTimed, TimedLockOfAnErrorCheckingMutexItHoldsIsDeadlock) {
    guest_word word = 0;
    // A free mutex is taken even with a time-out of 0, since no waiting is needed.
    ASSERT_EQ(guest_mutex_timedlock(&word, 0), 0);
    EXPECT_EQ(guest_mutex_timedlock(&word, 1000), kernel_edeadlk);
    EXPECT_EQ(guest_mutex_unlock(&word), 0);
}

TEST(MutexCondTimed, RelativeWaitsTimeOutWithTheConsoleCode) {
    guest_word cond = 0, mutex = 0;
    // The lock comes first because it creates the mutex from its static word, and a wait requires
    // a created mutex that the caller holds.
    ASSERT_EQ(guest_mutex_lock(&mutex), 0);
    EXPECT_EQ(guest_cond_timedwait(&cond, &mutex, 0), kernel_etimedout);
    const auto start = clock_type::now();
    EXPECT_EQ(guest_cond_timedwait(&cond, &mutex, 20000), kernel_etimedout);
    EXPECT_GE(clock_type::now() - start, std::chrono::milliseconds(15));
    // Busy is the error-checking mutex's answer to its own holder; a free mutex would have been
    // taken and given 0.
    EXPECT_EQ(guest_mutex_trylock(&mutex), kernel_ebusy) << "the mutex is held again after the time-out";
    EXPECT_EQ(guest_mutex_unlock(&mutex), 0);
}

TEST(MutexCondTimed, AbsoluteDeadlinesAreCheckedFirst) {
    guest_word mutex = 0;
    ASSERT_EQ(guest_mutex_lock(&mutex), 0);
    // The posix call takes an absolute time, and the deadlines below are built from the real-time
    // clock.
    timespec now;
    ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &now), 0);
    struct deadline_case {
        const char* what;
        bool null;
        guest_timespec deadline;
        int32_t result;
    };
    // The two bad nanosecond values sit 100 seconds in the future, so their 22 cannot come from a
    // deadline that has passed. A valid deadline that has passed gives 60, the time-out.
    const deadline_case cases[] = {
        {"no deadline", true, {}, 22},
        {"nanoseconds 1e9", false, {now.tv_sec + 100, 1000000000}, 22},
        {"negative nanoseconds", false, {now.tv_sec + 100, -1}, 22},
        {"in the past", false, {0, 0}, 60},
        {"the moment before the call", false, {now.tv_sec, now.tv_nsec}, 60},
    };
    for (const deadline_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new static word for each case, so that it shows whether this call created a condition
        // variable.
        guest_word cond = 0;
        EXPECT_EQ(guest_posix_cond_timedwait(&cond, &mutex, c.null ? nullptr : &c.deadline), c.result);
        EXPECT_EQ(cond != 0, c.result == 60) << "a refused deadline creates nothing";
    }
    EXPECT_EQ(guest_mutex_unlock(&mutex), 0);
}

// ---- Condition variables ----

TEST(MutexCond, SignalWakesTheWaiter) {
    guest_word cond = 0, mutex = 0;  // both static
    bool ready = false;             // guarded by the guest mutex
    std::atomic<bool> waiting{false};
    std::atomic<int32_t> wait_result{-1};
    const mutex_counters before = runtime_mutex_counters();
    std::thread waiter([&] {
        EXPECT_EQ(guest_mutex_lock(&mutex), 0);
        // Set while the mutex is held. The waiter gives the mutex up only inside its wait, so the
        // signal cannot come before the wait and be lost.
        waiting = true;
        // The loop below checks `ready` again after each wake-up, since a wait may end without a
        // signal. An error also ends it, so a failing wait is reported and does not loop.
        int32_t r = 0;
        while (!ready && r == 0) r = guest_cond_wait(&cond, &mutex);
        wait_result = r;
        EXPECT_EQ(guest_mutex_unlock(&mutex), 0);
    });
    while (!waiting.load()) std::this_thread::yield();
    ASSERT_EQ(guest_mutex_lock(&mutex), 0);  // succeeds only once the waiter is inside its wait
    ready = true;
    EXPECT_EQ(guest_cond_signal(&cond), 0);
    EXPECT_EQ(guest_mutex_unlock(&mutex), 0);
    waiter.join();
    EXPECT_EQ(wait_result.load(), 0);
    const mutex_counters after = runtime_mutex_counters();
    // At least one, not exactly one: a spurious wake-up sends the waiter round the loop again.
    EXPECT_GE(after.waits, before.waits + 1);
    EXPECT_GE(after.wakeups, before.wakeups + 1);
    EXPECT_EQ(after.conds, before.conds + 1) << "the static condition word was created once";
}

TEST(MutexCond, BroadcastWakesEveryWaiterAndTimedWaitsWakeToo) {
    constexpr int waiters = 4;
    // Uses the other static value, 1, for both words.
    guest_word cond = 1, mutex = 1;
    int generation = 0;  // guarded by the guest mutex
    std::atomic<int> waiting{0}, woken{0};
    std::vector<std::thread> pool;
    for (int i = 0; i < waiters; ++i) {
        pool.emplace_back([&, i] {
            EXPECT_EQ(guest_mutex_lock(&mutex), 0);
            // Each waiter remembers the generation it arrived in and waits for a change, so a
            // spurious wake-up does not let it through early.
            const int seen = generation;
            ++waiting;
            int32_t r = 0;
            // Odd waiters use the timed call with a limit of 30 seconds and even ones the untimed
            // posix call; one broadcast must wake both kinds. A time-out would leave r nonzero and
            // fail the check below.
            while (generation == seen && r == 0)
                r = i % 2 ? guest_cond_timedwait(&cond, &mutex, 30000000) : guest_posix_cond_wait(&cond, &mutex);
            EXPECT_EQ(r, 0);
            ++woken;
            EXPECT_EQ(guest_mutex_unlock(&mutex), 0);
        });
    }
    while (waiting.load() < waiters) std::this_thread::yield();
    // All four counted themselves while holding the mutex, so once this lock succeeds each of them
    // is inside its wait and the broadcast reaches them all.
    ASSERT_EQ(guest_mutex_lock(&mutex), 0);
    ++generation;
    EXPECT_EQ(guest_posix_cond_broadcast(&cond), 0);
    EXPECT_EQ(guest_mutex_unlock(&mutex), 0);
    for (std::thread& t : pool) t.join();
    EXPECT_EQ(woken.load(), waiters);
}

TEST(MutexCond, WaitNeedsACreatedMutexButCreatesTheConditionVariable) {
    // 0 and 1 are static words and 2 is a destroyed one. None has an object that the caller could
    // hold, so a wait refuses them where a lock would create a mutex for 0 and 1.
    for (const guest_word mutex_value : {guest_word(0), guest_word(1), guest_word(2)}) {
        SCOPED_TRACE(mutex_value);
        guest_word cond = 0, mutex = mutex_value;
        EXPECT_EQ(guest_cond_wait(&cond, &mutex), kernel_einval);
        EXPECT_EQ(guest_posix_cond_wait(&cond, &mutex), 22);
        EXPECT_EQ(guest_cond_timedwait(&cond, &mutex, 0), kernel_einval);
        // The condition variable is created before the mutex is refused, so the word changes
        // although all three calls failed.
        EXPECT_GT(cond, 1u);
        EXPECT_EQ(mutex, mutex_value) << "no mutex was created";
    }
    guest_word mutex = 0;
    ASSERT_EQ(guest_mutex_lock(&mutex), 0);
    EXPECT_EQ(guest_cond_wait(nullptr, &mutex), kernel_einval);
    EXPECT_EQ(guest_cond_timedwait(nullptr, &mutex, 0), kernel_einval);
    guest_word cond = 0;
    EXPECT_EQ(guest_cond_wait(&cond, nullptr), kernel_einval);
    EXPECT_EQ(guest_mutex_unlock(&mutex), 0);
}

TEST(MutexCond, WaitWithAMutexTheCallerDoesNotHoldIsRefusedByTheHost) {
    guest_word cond = 0, mutex = 0;
    ASSERT_EQ(guest_mutex_lock(&mutex), 0);
    // Locking and unlocking leaves a created but free mutex. With the word still at 0 the wait
    // would give kernel_einval instead.
    ASSERT_EQ(guest_mutex_unlock(&mutex), 0);
    EXPECT_EQ(guest_cond_wait(&cond, &mutex), kernel_eperm);
}

TEST(MutexCond, DestroyResetsTheWordAndTheNextUseCreatesAFreshOne) {
    guest_word cond = 0;
    EXPECT_EQ(guest_cond_init(nullptr, nullptr, nullptr), kernel_einval);
    EXPECT_EQ(guest_posix_cond_init(nullptr, nullptr), 22);
    ASSERT_EQ(guest_cond_init(&cond, nullptr, "named"), 0);
    // Keeps the first object's address for the comparison after the word has been reset and filled
    // again.
    const guest_word first = cond;
    EXPECT_GT(first, 1u);
    EXPECT_EQ(guest_cond_destroy(&cond), 0);
    // Unlike a mutex, whose word becomes 2, a destroyed condition variable goes back to the static
    // value 0. That is why destroying it again succeeds and the broadcast below can create a new
    // one.
    EXPECT_EQ(cond, 0u);
    EXPECT_EQ(guest_cond_destroy(&cond), 0) << "a static word is left alone";
    EXPECT_EQ(guest_posix_cond_destroy(&cond), 0);
    EXPECT_EQ(guest_cond_destroy(nullptr), kernel_einval);
    EXPECT_EQ(guest_posix_cond_destroy(nullptr), 22);

    const uint64_t conds = runtime_mutex_counters().conds;
    EXPECT_EQ(guest_cond_broadcast(&cond), 0);
    EXPECT_GT(cond, 1u);
    EXPECT_NE(cond, first) << "the destroyed object is not reused";
    EXPECT_EQ(runtime_mutex_counters().conds, conds + 1);
    EXPECT_EQ(guest_cond_signal(nullptr), kernel_einval);
    EXPECT_EQ(guest_posix_cond_signal(nullptr), 22);
    EXPECT_EQ(guest_posix_cond_init(&cond, nullptr), 0);
}

// ---- Damaged objects, errors, counters, resolver ----

TEST(MutexRepair, OverwrittenMagicIsRepairedAndReportedAtMostEightTimes) {
    guest_word word = 0;
    ASSERT_EQ(guest_mutex_init(&word, nullptr, nullptr), 0);
    // The magic number is the first 32-bit word of the object, so writing through this pointer
    // imitates a guest that overwrote it.
    auto* magic = reinterpret_cast<uint32_t*>(word);
    const uint64_t before = runtime_mutex_counters().repairs;
    constexpr int damages = 10;
    testing::internal::CaptureStderr();
    // Each round damages the object twice, once before the lock and once before the unlock, so ten
    // rounds make 20 repairs. The second damage happens while the mutex is held, and the repair
    // must keep that ownership for the unlock to succeed.
    for (int i = 0; i < damages; ++i) {
        *magic = 0x12345678;
        EXPECT_EQ(guest_mutex_lock(&word), 0);
        EXPECT_EQ(*magic, mutex_magic);
        *magic = 0;
        EXPECT_EQ(guest_mutex_unlock(&word), 0);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(runtime_mutex_counters().repairs, before + 2 * damages);
    // The limit of eight messages holds for the whole process, so repairs made by earlier tests
    // use it up: after 3 of them 5 messages are left. The comparison keeps the unsigned
    // subtraction from wrapping once 8 is passed.
    const uint64_t printable = before < 8 ? 8 - before : 0;
    EXPECT_EQ(count_lines_with(err, "had its magic overwritten"), std::min<uint64_t>(printable, 2 * damages)) << err;
    char first[160];
    // Stops before the caller's address, which differs from run to run. The value shown is the one
    // found before the repair.
    std::snprintf(first, sizeof first, "Runtime: guest mutex %p had its magic overwritten (0x12345678), repaired; caller ",
                  reinterpret_cast<void*>(word));
    if (printable > 0) {
        EXPECT_NE(err.find(first), std::string::npos) << err;
    }
}

TEST(MutexErrors, HostErrorsMapToConsoleCodes) {
    struct mapping {
        int host;
        int32_t console;
    };
    // Host and console numbers differ, so a code cannot be passed through: on Linux EAGAIN is 11
    // and EDEADLK is 35, while on the console deadlock is 11 and EAGAIN is 35.
    for (const mapping m : {mapping{0, 0}, {EPERM, kernel_eperm}, {EAGAIN, kernel_eagain}, {ENOMEM, kernel_enomem},
                            {EBUSY, kernel_ebusy}, {EINVAL, kernel_einval}, {EDEADLK, kernel_edeadlk}}) {
        SCOPED_TRACE(m.host);
        EXPECT_EQ(orbis_error(m.host), m.console);
    }
    // The low part of a console code is the number that the posix calls return: 0x0B is 11 and
    // 0x3C is 60.
    EXPECT_EQ(kernel_edeadlk, int32_t(0x8002000B));
    EXPECT_EQ(kernel_etimedout, int32_t(0x8002003C));
    EXPECT_EQ(posix_result(kernel_eagain), 35);
}

TEST(MutexCounters, CountsOfEndedThreadsAreKeptAndTheReportPrintsThem) {
    const mutex_counters before = runtime_mutex_counters();
    // The thread has ended by the time the counters are read, so its counts must survive it. The
    // differences are exact because no other thread uses mutexes meanwhile.
    on_other_thread([] {
        guest_word word = 0;
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(guest_mutex_lock(&word), 0);
            EXPECT_EQ(guest_mutex_unlock(&word), 0);
        }
        guest_word cond = 0;
        EXPECT_EQ(guest_cond_signal(&cond), 0);
    });
    const mutex_counters after = runtime_mutex_counters();
    EXPECT_EQ(after.locks - before.locks, 5u);
    EXPECT_EQ(after.unlocks - before.unlocks, 5u);
    // The signal had no waiter, yet it counts as a wake-up: the counter follows the calls, not the
    // threads woken.
    EXPECT_EQ(after.wakeups - before.wakeups, 1u);
    EXPECT_EQ(after.created - before.created, 1u);
    EXPECT_EQ(after.conds - before.conds, 1u);

    testing::internal::CaptureStdout();
    runtime_mutex_report();
    const std::string out = testing::internal::GetCapturedStdout();
    // Read after the report, which is equivalent as long as printing takes no guest locks.
    const mutex_counters now = runtime_mutex_counters();
    const std::string expected = "Runtime: mutexes created=" + std::to_string(now.created) +
                                 ", locks=" + std::to_string(now.locks) + ", unlocks=" + std::to_string(now.unlocks) +
                                 "\nRuntime: condition variables created=" + std::to_string(now.conds) +
                                 ", waits=" + std::to_string(now.waits) + ", wakeups=" + std::to_string(now.wakeups) +
                                 "\n";
    EXPECT_EQ(out, expected);
}

TEST(MutexResolve, EveryKeyGivesItsProcedure) {
    struct key_case {
        const char* nid;
        const void* procedure;
    };
    // Turns procedures of different signatures into one pointer type, so that a single table can
    // hold them.
    const auto p = [](auto* f) { return reinterpret_cast<const void*>(f); };
    const key_case cases[] = {
        {"m5-2bsNfv7s#libkernel", p(guest_condattr_init)},
        {"waPcxYiR3WA#libkernel", p(guest_condattr_destroy)},
        {"0TyVk4MSLt0#libkernel", p(guest_posix_cond_init)},
        {"RXXqi4CtF8w#libkernel", p(guest_posix_cond_destroy)},
        {"Op8TBGY5KHg#libkernel", p(guest_posix_cond_wait)},
        {"27bAgiJmOh0#libkernel", p(guest_posix_cond_timedwait)},
        {"2MOy+rUfuhQ#libkernel", p(guest_posix_cond_signal)},
        {"mkx2fVhNMsg#libkernel", p(guest_posix_cond_broadcast)},
        {"2Tb92quprl0#libkernel", p(guest_cond_init)},
        {"g+PZd2hiacg#libkernel", p(guest_cond_destroy)},
        {"WKAXJ4XBPQ4#libkernel", p(guest_cond_wait)},
        {"BmMjYxmew1w#libkernel", p(guest_cond_timedwait)},
        {"kDh-NfxgMtE#libkernel", p(guest_cond_signal)},
        {"JGgj7Uvrl+A#libkernel", p(guest_cond_broadcast)},
        {"IafI2PxcPnQ#libkernel", p(guest_mutex_timedlock)},
        {"dQHWEsJtoE4#libkernel", p(guest_posix_mutexattr_init)},
        {"mDmgMOGVUqg#libkernel", p(guest_posix_mutexattr_settype)},
        {"HF7lK46xzjY#libkernel", p(guest_posix_mutexattr_destroy)},
        {"ttHNfU+qDBU#libkernel", p(guest_posix_mutex_init)},
        {"ltCfaGr2JGE#libkernel", p(guest_posix_mutex_destroy)},
        {"7H0iTOciTLo#libkernel", p(guest_posix_mutex_lock)},
        {"K-jXhbt2gn4#libkernel", p(guest_posix_mutex_trylock)},
        {"2Z+PpY6CaJg#libkernel", p(guest_posix_mutex_unlock)},
        {"F8bUHwAG284#libkernel", p(guest_mutexattr_init)},
        {"iMp8QpE+XO4#libkernel", p(guest_mutexattr_settype)},
        {"smWEktiyyG0#libkernel", p(guest_mutexattr_destroy)},
        {"1FGvU0i9saQ#libkernel", p(guest_mutexattr_setprotocol)},
        {"cmo1RIYva9o#libkernel", p(guest_mutex_init)},
        {"9UK1vLZQft4#libkernel", p(guest_mutex_lock)},
        {"upoVrzMHFeE#libkernel", p(guest_mutex_trylock)},
        {"tn3VlD0hG60#libkernel", p(guest_mutex_unlock)},
        {"2Of0f+3mhhE#libkernel", p(guest_mutex_destroy)},
    };
    // EXPECT lets the loop go on after a mismatch, so one run names every key that resolves
    // wrongly.
    for (const key_case& c : cases) EXPECT_EQ(runtime_mutex_resolve(c.nid), c.procedure) << c.nid;
    // The whole string is compared: another library, or a NID alone, is not ours.
    EXPECT_EQ(runtime_mutex_resolve("9UK1vLZQft4#libScePosix"), nullptr);
    EXPECT_EQ(runtime_mutex_resolve("9UK1vLZQft4"), nullptr);
    // "libkernel2" begins with the right library name, so a comparison by prefix would wrongly
    // accept it.
    EXPECT_EQ(runtime_mutex_resolve("9UK1vLZQft4#libkernel2"), nullptr);
}

}  // namespace
