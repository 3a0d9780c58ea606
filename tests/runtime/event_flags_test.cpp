// Event flags called the way the game calls them, from host threads standing in for guest threads. Also built with
// ThreadSanitizer (sync_tsan_tests), where nothing may fork.
#include "runtime/event_flags.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime/compat.h"
#include "runtime/kernel.h"
#include "runtime/module_resolvers.h"
#include "tests/runtime/sync_test_support.h"
#include "runtime/rwlock.h"

namespace {

using sync_test::count_of;
using sync_test::eventually;

using steady = std::chrono::steady_clock;

// Drives the event flag calls through a small set of helpers: one creates a flag, one reads its
// pattern with a poll, and one blocks a real thread in a wait. The flags' text dump is how most
// tests learn that a thread has truly blocked: they start a waiter, repeat the dump until the
// waiter is listed, and only then set, cancel or delete. Without that step the call could run
// before the wait and exercise a different path. The dump is taken by capturing stderr, and
// GoogleTest allows one such capture at a time, so these helpers cannot be used while a test
// captures stderr itself.
std::string dump() {
    testing::internal::CaptureStderr();
    runtime_eventflag_dump();
    return testing::internal::GetCapturedStderr();
}

// How many threads the dump lists under the flag named `name`.
size_t waiters_of(const std::string& name) {
    // The quotes around the name make the match exact. Counting starts on the line after the
    // flag's heading and stops at the first line that lacks the 11-character thread prefix, so
    // waiters of the next flag are not counted. A flag missing from the dump gives 0.
    const std::string text = dump();
    size_t at = text.find("  '" + name + "' ");
    if (at == std::string::npos) return 0;
    size_t n = 0;
    for (at = text.find('\n', at) + 1; text.compare(at, 11, "    thread ") == 0; at = text.find('\n', at) + 1) ++n;
    return n;
}

// Uses EXPECT, so a failed creation is recorded and the test goes on with handle 0. The caller
// deletes the flag.
guest_eventflag make_flag(const char* name, uint32_t attribute, uint64_t pattern) {
    guest_eventflag flag = 0;
    EXPECT_EQ(guest_eventflag_create(&flag, name, attribute, pattern, nullptr), 0);
    return flag;
}

// Reads the pattern without changing it, as the mode has no clear bit. The return code is ignored
// because a poll on pattern 0 reports busy but still stores the pattern. The all-ones start value
// would show up if nothing were stored.
uint64_t pattern_of(guest_eventflag flag) {
    uint64_t pattern = ~0ull;
    guest_eventflag_poll(flag, ~0ull, eventflag_wait_or, &pattern);
    return pattern;
}

// A waiter on its own thread; its result code and pattern once it returns.
struct waiter_thread {
    // Starts at 1, which is none of the result codes the tests expect, so 1 means the wait has not
    // returned yet.
    std::atomic<int32_t> code{1};
    std::atomic<uint64_t> pattern{0};
    std::thread thread;

    // The thread writes through `this`, so the object must stay at one address; the tests with
    // several waiters hold them by unique_ptr for that reason. The thread starts in the
    // constructor body, after the atomics have their initial values. `pattern` is stored after
    // `code`, so read it only after join().
    waiter_thread(guest_eventflag flag, uint64_t bits, uint32_t mode) {
        thread = std::thread([this, flag, bits, mode] {
            uint64_t p = 0;
            code = guest_eventflag_wait(flag, bits, mode, &p, nullptr);
            pattern = p;
        });
    }
    // Must be called before the object is destroyed, since destroying a std::thread that is still
    // joinable ends the process.
    void join() { thread.join(); }
};

// ---- Waits and sets ----

TEST(EventFlag, AWaitBlocksUntilASetSatisfiesIt) {
    const guest_eventflag flag = make_flag("and", 0, 0x1);
    waiter_thread w(flag, 0x3, eventflag_wait_and);
    ASSERT_TRUE(eventually([] { return waiters_of("and") == 1; }));
    EXPECT_EQ(w.code.load(), 1);
    // The set adds to the pattern: 0x1 | 0x2 = 0x3, which now holds both bits of the AND wait.
    EXPECT_EQ(guest_eventflag_set(flag, 0x2), 0);
    w.join();
    EXPECT_EQ(w.code.load(), 0);
    EXPECT_EQ(w.pattern.load(), 0x3u);
    EXPECT_EQ(pattern_of(flag), 0x3u) << "no clear mode";
    EXPECT_EQ(guest_eventflag_delete(flag), 0);
}

// The result is the pattern before clearing, and `left` is what stays in the flag. Modes with 0x20
// clear just the bits waited for: 0xF without 0x3 leaves 0xC, and 0xF without 0x11 leaves 0xE.
// Modes with 0x10 clear the whole pattern. A low digit of 2 needs one common bit, so 0x18 is
// satisfied by 0x8 alone.
TEST(EventFlag, SatisfiedWaitsReturnThePatternBeforeTheirClear) {
    struct clear_case {
        uint32_t mode;
        uint64_t bits, result, left;
    };
    const clear_case cases[] = {
        {0x21, 0x3, 0xF, 0xC}, {0x11, 0x3, 0xF, 0x0}, {0x01, 0x3, 0xF, 0xF},
        {0x22, 0x30, 0xF, 0xF}, {0x22, 0x11, 0xF, 0xE}, {0x12, 0x18, 0xF, 0x0},
    };
    for (const clear_case& c : cases) {
        SCOPED_TRACE(c.mode);
        const guest_eventflag flag = make_flag("clear", 0, 0xF);
        uint64_t result = 0;
        // Set anew for each case, because a wait that times out overwrites it with 0.
        uint32_t timeout = 1000;
        const int32_t code = guest_eventflag_wait(flag, c.bits, c.mode, &result, &timeout);
        // 0x30 shares no bit with 0xF, so this is the one case that times out. It still reports
        // the pattern, and its clear mode must not take effect.
        if (c.bits == 0x30) {
            EXPECT_EQ(code, kernel_etimedout) << "no bit of an OR wait is set";
            EXPECT_EQ(timeout, 0u);
        } else {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(timeout, 1000u) << "a satisfied wait leaves the timeout alone";
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(pattern_of(flag), c.left);
        EXPECT_EQ(guest_eventflag_delete(flag), 0);
    }
}

TEST(EventFlag, AClearInTheSameSetHidesThePatternFromLaterWaiters) {
    const guest_eventflag flag = make_flag("pair", eventflag_attr_multi, 0);
    waiter_thread first(flag, 0x1, eventflag_wait_and | eventflag_clear_all);
    ASSERT_TRUE(eventually([] { return waiters_of("pair") == 1; }));
    // Started only after the first waiter is listed, which fixes their order in the queue. The
    // first one then consumes 0x1 and clears the pattern to 0, so the second finds nothing in the
    // same set and needs another one.
    waiter_thread second(flag, 0x1, eventflag_wait_and | eventflag_clear_all);
    ASSERT_TRUE(eventually([] { return waiters_of("pair") == 2; }));
    EXPECT_EQ(guest_eventflag_set(flag, 0x1), 0);
    first.join();
    EXPECT_EQ(first.code.load(), 0);
    EXPECT_EQ(first.pattern.load(), 0x1u);
    EXPECT_EQ(waiters_of("pair"), 1u);
    EXPECT_EQ(second.code.load(), 1) << "still waiting";
    EXPECT_EQ(guest_eventflag_set(flag, 0x1), 0);
    second.join();
    EXPECT_EQ(second.code.load(), 0);
    EXPECT_EQ(guest_eventflag_delete(flag), 0);
}

TEST(EventFlag, PollsAndTimedWaitsReportTheCurrentPattern) {
    const guest_eventflag flag = make_flag("poll", 0, 0x4);
    uint64_t result = 0;
    // A failed poll still stores the current pattern, which pattern_of() relies on.
    EXPECT_EQ(guest_eventflag_poll(flag, 0x3, eventflag_wait_or, &result), kernel_ebusy);
    EXPECT_EQ(result, 0x4u);
    // Reset so that the 0x4 checked below must come from the timed wait and not from the poll.
    result = 0;
    uint32_t timeout = 20000;
    const auto start = steady::now();
    EXPECT_EQ(guest_eventflag_wait(flag, 0x1, eventflag_wait_and, &result, &timeout), kernel_etimedout);
    // The timeout counts microseconds, and the wait may not end early.
    EXPECT_GE(steady::now() - start, std::chrono::microseconds(20000));
    EXPECT_EQ(timeout, 0u);
    EXPECT_EQ(result, 0x4u);
    EXPECT_EQ(waiters_of("poll"), 0u) << "the timed-out waiter left";
    // The argument is a mask of bits to keep, not bits to remove: 0x4 & 0x6 = 0x4 here, and 0x4 &
    // 0x3 = 0 below.
    EXPECT_EQ(guest_eventflag_clear(flag, 0x6), 0);
    EXPECT_EQ(pattern_of(flag), 0x4u) << "clear keeps the bits given";
    EXPECT_EQ(guest_eventflag_clear(flag, 0x3), 0);
    EXPECT_EQ(pattern_of(flag), 0u);
    EXPECT_EQ(guest_eventflag_delete(flag), 0);
}

TEST(EventFlag, ASingleWaiterFlagRefusesASecondWaiter) {
    const guest_eventflag flag = make_flag("single", 0x10, 0x4);
    waiter_thread w(flag, 0x1, eventflag_wait_and);
    ASSERT_TRUE(eventually([] { return waiters_of("single") == 1; }));
    uint64_t result = 0;
    // The pattern already holds 0x4, so the refusal comes from the blocked waiter alone. Once that
    // waiter has left, the same poll succeeds.
    EXPECT_EQ(guest_eventflag_poll(flag, 0x4, eventflag_wait_and, &result), kernel_eperm) << "even when satisfied";
    EXPECT_EQ(guest_eventflag_set(flag, 0x1), 0);
    w.join();
    EXPECT_EQ(guest_eventflag_poll(flag, 0x4, eventflag_wait_and, &result), 0);
    EXPECT_EQ(guest_eventflag_delete(flag), 0);
}

TEST(EventFlag, MalformedCallsAreRefused) {
    guest_eventflag flag = 0;
    const int options = 0;
    EXPECT_EQ(guest_eventflag_create(nullptr, "x", 0, 0, nullptr), kernel_einval);
    EXPECT_EQ(guest_eventflag_create(&flag, nullptr, 0, 0, nullptr), kernel_einval);
    EXPECT_EQ(guest_eventflag_create(&flag, "x", 0, 0, &options), kernel_einval);
    EXPECT_EQ(guest_eventflag_create(&flag, "x", 0x23, 0, nullptr), kernel_einval);
    EXPECT_EQ(guest_eventflag_create(&flag, "x", 0x03, 0, nullptr), kernel_einval);
    EXPECT_EQ(guest_eventflag_create(&flag, std::string(32, 'n').c_str(), 0, 0, nullptr), kernel_enametoolong);
    // Still 0, so a refused creation stores no handle.
    EXPECT_EQ(flag, 0u);
    // 31 characters is the longest name accepted; the 32 above are one too many.
    const std::string longest(31, 'n');
    ASSERT_EQ(guest_eventflag_create(&flag, longest.c_str(), 0x22, 0, nullptr), 0);
    uint64_t result = 0;
    // In turn: both clear modes at once, AND together with OR, neither of the two, and two modes
    // with a bit outside the known ones.
    for (const uint32_t mode : {0x31u, 0x03u, 0x00u, 0x41u, 0x101u})
        EXPECT_EQ(guest_eventflag_poll(flag, 1, mode, &result), kernel_einval) << mode;
    // Waiting for no bits is an error, not a wait that is satisfied at once.
    EXPECT_EQ(guest_eventflag_wait(flag, 0, eventflag_wait_and, &result, nullptr), kernel_einval);
    EXPECT_EQ(guest_eventflag_delete(flag), 0);
}

TEST(EventFlag, CancelEndsEveryWaitWithTheNewPattern) {
    const guest_eventflag flag = make_flag("cancel", eventflag_attr_multi, 0);
    std::vector<std::unique_ptr<waiter_thread>> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.push_back(std::make_unique<waiter_thread>(flag, 0x100, eventflag_wait_and));
        ASSERT_TRUE(eventually([&] { return waiters_of("cancel") == size_t(i + 1); }));
    }
    int32_t woken = -1;
    // Cancel replaces the pattern and wakes the waiters even though 0x5 lacks the 0x100 they wait
    // for. They return the cancel code together with the new pattern.
    EXPECT_EQ(guest_eventflag_cancel(flag, 0x5, &woken), 0);
    EXPECT_EQ(woken, 3);
    for (auto& w : waiters) {
        w->join();
        EXPECT_EQ(w->code.load(), kernel_ecanceled);
        EXPECT_EQ(w->pattern.load(), 0x5u);
    }
    EXPECT_EQ(pattern_of(flag), 0x5u);
    // The count of woken threads is optional.
    EXPECT_EQ(guest_eventflag_cancel(flag, 0, nullptr), 0);
    EXPECT_EQ(guest_eventflag_delete(flag), 0);
}

// ---- Deletion and handles ----

TEST(EventFlag, DeleteWaitsForEveryWaiterToLeave) {
    const guest_eventflag flag = make_flag("doomed", eventflag_attr_multi, 0);
    std::vector<std::unique_ptr<waiter_thread>> waiters;
    for (int i = 0; i < 3; ++i) waiters.push_back(std::make_unique<waiter_thread>(flag, 0x1, eventflag_wait_or));
    // All three must be blocked before the delete: a wait that begins after it gets kernel_esrch
    // instead of kernel_eacces.
    ASSERT_TRUE(eventually([] { return waiters_of("doomed") == 3; }));
    EXPECT_EQ(guest_eventflag_delete(flag), 0);
    for (auto& w : waiters) {
        w->join();
        EXPECT_EQ(w->code.load(), kernel_eacces);
    }
}

TEST(EventFlag, DeletedForeignAndNullHandlesAreRefusedWithoutBeingRead) {
    const guest_eventflag deleted = make_flag("gone", 0, 0);
    ASSERT_EQ(guest_eventflag_delete(deleted), 0);
    uint64_t not_a_flag[16] = {};
    // A handle that was valid once, one pointing at readable memory that is no flag, null, and an
    // arbitrary address. Reading the array would not crash, so there only the result code shows
    // that it was refused.
    for (const guest_eventflag handle : {deleted, guest_eventflag(reinterpret_cast<uintptr_t>(not_a_flag)),
                                         guest_eventflag(0), guest_eventflag(0xDEAD0000)}) {
        uint64_t result = 0;
        uint32_t timeout = 0;
        EXPECT_EQ(guest_eventflag_wait(handle, 1, eventflag_wait_and, &result, &timeout), kernel_esrch);
        EXPECT_EQ(guest_eventflag_poll(handle, 1, eventflag_wait_and, &result), kernel_esrch);
        EXPECT_EQ(guest_eventflag_set(handle, 1), kernel_esrch);
        EXPECT_EQ(guest_eventflag_clear(handle, 1), kernel_esrch);
        EXPECT_EQ(guest_eventflag_cancel(handle, 1, nullptr), kernel_esrch);
        EXPECT_EQ(guest_eventflag_delete(handle), kernel_esrch);
    }
}

TEST(EventFlag, SetsAndDeletesRacingStayConsistent) {
    for (int round = 0; round < 50; ++round) {
        const guest_eventflag flag = make_flag("race", eventflag_attr_multi, 0);
        std::atomic<bool> stop{false};
        std::thread setter([&] {
            while (!stop) {
                // Sets 0x2 while the waiter needs 0x4, so the setter never satisfies the wait and
                // only the delete can end it.
                const int32_t r = guest_eventflag_set(flag, 0x2);
                if (r == kernel_esrch) return;
                ASSERT_EQ(r, 0);
            }
        });
        waiter_thread w(flag, 0x4, eventflag_wait_and);
        std::this_thread::yield();
        EXPECT_EQ(guest_eventflag_delete(flag), 0);
        w.join();
        stop = true;
        setter.join();
        // Either order is allowed: kernel_eacces if the waiter was already blocked when the flag
        // was deleted, kernel_esrch if its wait came after.
        EXPECT_TRUE(w.code.load() == kernel_eacces || w.code.load() == kernel_esrch) << w.code.load();
    }
}

// ---- Diagnostics ----

TEST(EventFlag, TheDumpListsEachWaiter) {
    const guest_eventflag flag = make_flag("listed", eventflag_attr_multi, 0x8);
    uint64_t thread_id = 0;
    std::atomic<int32_t> code{1};
    std::thread t([&] {
        // A plain variable is enough, as it is written before the wait and read only once the dump
        // has listed this thread.
        thread_id = compat_thread_id();
        code = guest_eventflag_wait(flag, 0x3, eventflag_wait_and, nullptr, nullptr);
    });
    ASSERT_TRUE(eventually([] { return waiters_of("listed") == 1; }));
    const std::string text = dump();
    char head[64];
    std::snprintf(head, sizeof head, "  'listed' %p: pattern 0x8\n", reinterpret_cast<void*>(flag));
    EXPECT_NE(text.find(std::string(head) + "    thread " + std::to_string(thread_id) + " waits for 0x3 (all), caller 0x"),
              std::string::npos)
        << text;
    EXPECT_EQ(guest_eventflag_set(flag, 0x3), 0);
    t.join();
    EXPECT_EQ(code.load(), 0);
    EXPECT_EQ(guest_eventflag_delete(flag), 0);
}

// Fake time in milliseconds for the rwlock code. The read counter lets the test see that a waiter
// has consulted the clock. Both are atomic because waiter threads call hold_clock() while the test
// thread reads or changes them.
std::atomic<uint64_t> hold_clock_ms{1000000};
std::atomic<uint64_t> hold_clock_reads{0};
uint64_t hold_clock() {
    hold_clock_reads.fetch_add(1);
    return hold_clock_ms.load();
}

TEST(EventFlag, ALongWaitBesideAnOldRwlockHoldIsReportedAtMostTwice) {
    // Kept across runs in one process, as with --gtest_repeat: the two warnings are used up by
    // then, so a later run expects none.
    static bool ran_before = false;  // the limit is the process's
    runtime_rwlock_use_clock(hold_clock, 1000);
    runtime_eventflag_use_slice(5);
    guest_word lock = 0;
    ASSERT_EQ(guest_rwlock_wrlock(&lock), 0);
    // Advanced after the lock is taken, so the hold looks 11000 ms old, printed as 11.0 s, without
    // real waiting.
    hold_clock_ms += 11000;
    testing::internal::CaptureStderr();
    for (int round = 0; round < 3; ++round) {
        const guest_eventflag flag = make_flag("slow", 0, 0);
        // Sampled before the waiter starts, so that reads above this number come from its wait.
        const uint64_t reads = hold_clock_reads.load();
        waiter_thread w(flag, 0x1, eventflag_wait_and);
        // The stale-hold check reads the clock when the first slice ends, the rwlock dump once more.
        const uint64_t looks = round < 2 && !ran_before ? 2 : 0;
        // Clock reads stand in for waiters_of(), which cannot capture stderr a second time here.
        // With `looks` at 0 this passes at once.
        ASSERT_TRUE(eventually([&] { return hold_clock_reads.load() >= reads + looks; }));
        // Gives the third round time to print a warning if the limit did not hold.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(guest_eventflag_set(flag, 0x1), 0);
        w.join();
        EXPECT_EQ(w.code.load(), 0);
        EXPECT_EQ(guest_eventflag_delete(flag), 0);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(guest_rwlock_unlock(&lock), 0);
    EXPECT_EQ(guest_rwlock_destroy(&lock), 0);
    // Puts the slice and the clock back, since both settings are global and would reach later
    // tests.
    runtime_eventflag_use_slice(0);
    runtime_rwlock_use_clock(nullptr, 0);
    const std::string warning = " has waited 10 s on event flag 'slow' while an rwlock is held as long; the game may hang:\n";
    EXPECT_EQ(count_of(err, warning), ran_before ? 0u : 2u) << err;
    if (!ran_before) {
        const size_t at = err.find(warning);
        // Searching from the warning's position makes sure the lock and flag dumps follow it.
        EXPECT_NE(err.find("Runtime: rwlocks held now:\n", at), std::string::npos) << err;
        EXPECT_NE(err.find(": 0 read(s), WRITE, taken 11.0 s ago by ", at), std::string::npos) << err;
        EXPECT_NE(err.find("Runtime: event flags with waiting threads:\n  'slow' ", at), std::string::npos) << err;
    }
    ran_before = true;
}

#ifndef __SANITIZE_THREAD__
TEST(EventFlag, ResolverServesTheSevenCallsByName) {
    EXPECT_EQ(runtime_eventflag_resolve("BpFoboUJoZU#libkernel"), reinterpret_cast<const void*>(guest_eventflag_create));
    EXPECT_EQ(runtime_eventflag_resolve("JTvBflhYazQ#libkernel"), reinterpret_cast<const void*>(guest_eventflag_wait));
    EXPECT_EQ(runtime_eventflag_resolve("PZku4ZrXJqg#libkernel"), reinterpret_cast<const void*>(guest_eventflag_cancel));
    // An unknown id gives null, not a default function.
    EXPECT_EQ(runtime_eventflag_resolve("188x57JYp0g#libkernel"), nullptr);
    testing::internal::CaptureStdout();
    runtime_eventflag_report();
    // rfind with position 0 tests for a prefix, since the counts that follow vary.
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Runtime: event flags created=", 0), 0u);
}
#endif

}  // namespace
