// Both semaphore families called the way the game calls them, from host threads standing in for guest threads.
// Also built with ThreadSanitizer (sync_tsan_tests), where nothing may fork.
#include "runtime/semaphores.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <cstdio>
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

using steady = std::chrono::steady_clock;

// Reads the runtime errno and clears it in the same step, so the next check cannot pass on a value
// left behind by an earlier failure. Call it straight after the call under test.
int32_t take_errno() {
    const int32_t e = *runtime_errno();
    *runtime_errno() = 0;
    return e;
}

// Creating a semaphore prints a line to stdout, so the call runs under a capture whose text is
// thrown away. GoogleTest allows one stdout capture at a time, so neither this nor report() may be
// called while a test holds its own capture.
uint32_t quiet_create(int32_t initial, int32_t max) {
    uint32_t id = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(guest_sema_create(&id, "test", 0, initial, max, nullptr), 0);
    testing::internal::GetCapturedStdout();
    return id;
}

std::string report() {
    testing::internal::CaptureStdout();
    runtime_sema_report();
    return testing::internal::GetCapturedStdout();
}

// Finds the first "name=" and parses the digits after it. The match is on plain text, so a longer
// name ending in the same letters would match too. If the name is absent the result is the largest
// size_t, and since that value plus one wraps to 0, a before-and-after comparison still fails
// instead of passing on a missing counter.
size_t counter(const std::string& line, const std::string& name) {
    const size_t at = line.find(name + "=");
    return at == std::string::npos ? ~size_t(0) : std::stoul(line.substr(at + name.size() + 1));
}

// ---- Console family ----

TEST(Sema, CreationChecksComeInTheirOrder) {
    uint32_t id = 0;
    const int options = 0;
    struct create_case {
        uint32_t* id;
        const char* name;
        uint32_t attribute;
        int32_t initial, max;
        const void* options;
    };
    // The first row also passes a non-null options pointer, which in an otherwise valid call ends
    // the process, so getting an error back proves the range check runs earlier. Rows two to six
    // have one bad argument each. In the last row -5 is not above -1, so it is refused for its
    // negative values and not for their order.
    const create_case refused[] = {
        {nullptr, nullptr, 9, 2, 1, &options},  // initial above max comes before everything else
        {nullptr, "s", 0, 0, 1, nullptr},
        {&id, nullptr, 0, 0, 1, nullptr},
        {&id, "s", 3, 0, 1, nullptr},
        {&id, "s", 0, -1, 1, nullptr},
        {&id, "s", 0, 0, 0, nullptr},
        {&id, "s", 0, -5, -1, nullptr},
    };
    for (const create_case& c : refused)
        EXPECT_EQ(guest_sema_create(c.id, c.name, c.attribute, c.initial, c.max, c.options), kernel_einval);
    // Several refused rows passed &id, so the untouched 0 shows that a failed create writes no id.
    EXPECT_EQ(id, 0u);

    testing::internal::CaptureStdout();
    ASSERT_EQ(guest_sema_create(&id, "s", 2, 1, 4, nullptr), 0);
    const std::string line = testing::internal::GetCapturedStdout();
    // The id is taken from the call and not hard-coded, because it depends on how many semaphores
    // were created earlier in the process.
    EXPECT_EQ(line, "Runtime: semaphore id=" + std::to_string(id) + ", attr=2, initial=1, max=4\n");
    EXPECT_EQ(guest_sema_delete(id), 0);
}

TEST(Sema, IdsIncreaseByOneAndAreNeverReused) {
    const uint32_t a = quiet_create(0, 1);
    EXPECT_GE(a, 1u);
    EXPECT_EQ(guest_sema_delete(a), 0);
    const uint32_t b = quiet_create(0, 1);
    // The deleted id is skipped and the next one handed out. This holds only while nothing else
    // creates a semaphore between the two calls.
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(guest_sema_delete(a), kernel_esrch);
    EXPECT_EQ(guest_sema_signal(a, 1), kernel_esrch);
    EXPECT_EQ(guest_sema_poll(a, 1), kernel_esrch);
    EXPECT_EQ(guest_sema_wait(a, 1, nullptr), kernel_esrch);
    EXPECT_EQ(guest_sema_cancel(a, 0, nullptr), kernel_esrch);
    // The waiter query has no error result: an id that no longer exists simply counts as zero
    // waiters.
    EXPECT_EQ(runtime_sema_waiters(a), 0u);
    EXPECT_EQ(guest_sema_delete(b), 0);
}

TEST(Sema, PollsWaitsAndSignalsWithinTheBounds) {
    const uint32_t id = quiet_create(2, 3);
    // Taken as a baseline, because other waits in the process may already have raised the counter.
    const size_t timeouts = counter(report(), "timeouts");
    uint32_t zero = 0;
    // A need of 4 can never be met when max is 3, so the wait is refused as an argument error and
    // not reported as a timeout.
    EXPECT_EQ(guest_sema_wait(id, 4, &zero), kernel_einval) << "need above max";
    EXPECT_EQ(guest_sema_wait(id, 0, nullptr), kernel_einval);
    EXPECT_EQ(guest_sema_poll(id, 4), kernel_einval);
    // 3 is within max but above the current count of 2, so the answer is busy, not invalid, and
    // the 2 units stay for the next wait.
    EXPECT_EQ(guest_sema_poll(id, 3), kernel_ebusy);
    EXPECT_EQ(guest_sema_wait(id, 2, &zero), 0) << "available units need no time";
    const auto start = steady::now();
    EXPECT_EQ(guest_sema_wait(id, 1, &zero), kernel_etimedout);
    EXPECT_LT(steady::now() - start, std::chrono::milliseconds(500));
    // Exactly one more: neither the refused waits, the polls nor the zero-time wait that found its
    // units count as timeouts.
    EXPECT_EQ(counter(report(), "timeouts"), timeouts + 1);

    EXPECT_EQ(guest_sema_signal(id, 0), kernel_einval);
    EXPECT_EQ(guest_sema_signal(id, 4), kernel_einval);
    // The count is 0 after the wait for 2, so 3 units fill it exactly to max and one more would
    // make 4.
    EXPECT_EQ(guest_sema_signal(id, 3), 0);
    EXPECT_EQ(guest_sema_signal(id, 1), kernel_einval) << "count would pass max";
    EXPECT_EQ(guest_sema_poll(id, 3), 0) << "the refused signal changed nothing";
    EXPECT_EQ(guest_sema_poll(id, 1), kernel_ebusy);
    EXPECT_EQ(guest_sema_delete(id), 0);
}

TEST(Sema, ASignalServesTheWaitersItCoversAndLeavesTheOthersQueued) {
    const uint32_t id = quiet_create(0, 5);
    // 1 stands for "has not returned yet", since a successful wait stores 0.
    std::atomic<int32_t> big{1}, small{1};
    std::thread first([&] { big = guest_sema_wait(id, 3, nullptr); });
    // The first waiter must be queued before the second thread starts. That fixes the order as
    // need 3 in front of need 1, which is the case under test.
    ASSERT_TRUE(eventually([&] { return runtime_sema_waiters(id) == 1; }));
    std::thread second([&] { small = guest_sema_wait(id, 1, nullptr); });
    ASSERT_TRUE(eventually([&] { return runtime_sema_waiters(id) == 2; }));
    // One unit does not cover the front waiter's 3 but does cover the 1 behind it, so the signal
    // has to pass over the front waiter instead of stopping there.
    EXPECT_EQ(guest_sema_signal(id, 1), 0);
    second.join();
    EXPECT_EQ(small.load(), 0);
    EXPECT_EQ(runtime_sema_waiters(id), 1u);
    EXPECT_EQ(big.load(), 1) << "the first waiter needs more than was given";
    EXPECT_EQ(guest_sema_signal(id, 4), 0);
    first.join();
    EXPECT_EQ(big.load(), 0);
    EXPECT_EQ(guest_sema_poll(id, 1), 0) << "3 of the 4 units went to the first waiter";
    EXPECT_EQ(guest_sema_poll(id, 1), kernel_ebusy);
    EXPECT_EQ(guest_sema_delete(id), 0);
}

TEST(Sema, CancelAndDeleteEndEveryWait) {
    const uint32_t id = quiet_create(2, 5);
    // Drains the initial 2 units, so that the waits below block and a later count of 2 can only
    // come from the cancel.
    EXPECT_EQ(guest_sema_poll(id, 2), 0);
    std::vector<std::thread> waiters;
    std::atomic<int> cancelled{0}, refused{0};
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            const int32_t r = guest_sema_wait(id, 1, nullptr);
            if (r == kernel_ecanceled) ++cancelled;
            if (r == kernel_eacces) ++refused;
        });
    ASSERT_TRUE(eventually([&] { return runtime_sema_waiters(id) == 3; }));
    // 6 is above max, so the cancel is refused and must leave all three waiters queued; the next
    // cancel still reports 3 woken.
    EXPECT_EQ(guest_sema_cancel(id, 6, nullptr), kernel_einval);
    int32_t woken = -1;
    EXPECT_EQ(guest_sema_cancel(id, -1, &woken), 0);
    for (std::thread& t : waiters) t.join();
    // The joined threads are dropped so the vector can serve the second round; joining them again
    // would throw.
    waiters.clear();
    EXPECT_EQ(woken, 3);
    EXPECT_EQ(cancelled.load(), 3);
    EXPECT_EQ(guest_sema_poll(id, 2), 0) << "a negative count restores the initial one";
    EXPECT_EQ(guest_sema_cancel(id, 0, nullptr), 0);

    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            // Timeouts are in microseconds, so this is 60 seconds, long enough that the delete and
            // not the clock ends the wait.
            uint32_t long_time = 60000000;
            if (guest_sema_wait(id, 1, &long_time) == kernel_eacces) ++refused;
        });
    ASSERT_TRUE(eventually([&] { return runtime_sema_waiters(id) == 2; }));
    // Deleting succeeds with threads still waiting and ends their waits with kernel_eacces,
    // whereas guest_sem_destroy refuses in the same situation.
    EXPECT_EQ(guest_sema_delete(id), 0);
    for (std::thread& t : waiters) t.join();
    // Both rounds add to this counter, so 2 also shows that no wait in the cancel round ended with
    // kernel_eacces.
    EXPECT_EQ(refused.load(), 2);
    EXPECT_EQ(guest_sema_poll(id, 1), kernel_esrch);
}

TEST(Sema, TimedWaitsReportTheTimeLeft) {
    const uint32_t id = quiet_create(0, 1);
    uint32_t timeout = 20000;
    const auto start = steady::now();
    EXPECT_EQ(guest_sema_wait(id, 1, &timeout), kernel_etimedout);
    EXPECT_GE(steady::now() - start, std::chrono::microseconds(20000));
    EXPECT_EQ(timeout, 0u);

    std::atomic<int32_t> result{1};
    std::atomic<uint32_t> left{0};
    std::thread waiter([&] {
        // The timeout is read and then overwritten with the time left, so each wait needs its own
        // variable.
        uint32_t t = 30000000;
        result = guest_sema_wait(id, 1, &t);
        left = t;
    });
    ASSERT_TRUE(eventually([&] { return runtime_sema_waiters(id) == 1; }));
    EXPECT_EQ(guest_sema_signal(id, 1), 0);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    // Of 30 seconds more than 20 must remain, which allows a slow host 10 seconds to signal. The
    // strict upper bound below proves the value was written back.
    EXPECT_GT(left.load(), 20000000u);
    EXPECT_LT(left.load(), 30000000u);
    EXPECT_EQ(guest_sema_delete(id), 0);
}

TEST(Sema, ResolverServesTheElevenCalls) {
    EXPECT_EQ(runtime_sema_resolve("188x57JYp0g#libkernel"), reinterpret_cast<const void*>(guest_sema_create));
    EXPECT_EQ(runtime_sema_resolve("4DM06U2BNEY#libkernel"), reinterpret_cast<const void*>(guest_sema_cancel));
    EXPECT_EQ(runtime_sema_resolve("IKP8typ0QUk#libkernel"), reinterpret_cast<const void*>(guest_sem_post));
    // The library is part of the key: the same NID under another library is not served.
    EXPECT_EQ(runtime_sema_resolve("IKP8typ0QUk#libc"), nullptr);
}

// ---- POSIX family ----

TEST(PosixSema, BadArgumentsSetErrno) {
    guest_word sem = 0;
    EXPECT_EQ(guest_sem_init(nullptr, 0, 1), -1);
    EXPECT_EQ(take_errno(), 22);
    EXPECT_EQ(guest_sem_init(&sem, 0, -1), -1);
    EXPECT_EQ(take_errno(), 22);
    // Runs the same checks on a null pointer and on a word that no successful init has filled.
    for (guest_word* s : {static_cast<guest_word*>(nullptr), &sem}) {
        EXPECT_EQ(guest_sem_wait(s), -1);
        EXPECT_EQ(take_errno(), 22);
        EXPECT_EQ(guest_sem_post(s), -1);
        EXPECT_EQ(take_errno(), 22);
        EXPECT_EQ(guest_sem_destroy(s), -1);
        EXPECT_EQ(take_errno(), 22);
    }
    ASSERT_EQ(guest_sem_init(&sem, 1, 0), 0);
    // Valid nanoseconds end at 999999999, so this is the first value out of range. The count is 0,
    // so a call that skipped the check could block.
    const guest_timespec bad{0, 1000000000};
    const auto start = steady::now();
    EXPECT_EQ(guest_sem_timedwait(&sem, &bad), -1);
    EXPECT_EQ(take_errno(), 22);
    EXPECT_EQ(guest_sem_timedwait(&sem, nullptr), -1);
    EXPECT_EQ(take_errno(), 22);
    EXPECT_LT(steady::now() - start, std::chrono::milliseconds(500)) << "refused without blocking";
    EXPECT_EQ(guest_sem_destroy(&sem), 0);
    // Destroy clears the word, which puts it back in the state the loop above saw refused.
    EXPECT_EQ(sem, 0u);
}

TEST(PosixSema, CountsUpToTheLargestValueAndTimesOut) {
    guest_word sem = 0;
    // Starts one below the limit: the first post reaches INT32_MAX and the second must fail
    // instead of wrapping to a negative count.
    ASSERT_EQ(guest_sem_init(&sem, 0, INT32_MAX - 1), 0);
    EXPECT_EQ(guest_sem_post(&sem), 0);
    EXPECT_EQ(guest_sem_post(&sem), -1);
    EXPECT_EQ(take_errno(), 84);
    EXPECT_EQ(guest_sem_wait(&sem), 0);
    EXPECT_EQ(guest_sem_destroy(&sem), 0);

    ASSERT_EQ(guest_sem_init(&sem, 0, 0), 0);
    const guest_timespec past{1, 0};
    EXPECT_EQ(guest_sem_timedwait(&sem, &past), -1);
    EXPECT_EQ(take_errno(), 60);
    EXPECT_EQ(guest_sem_post(&sem), 0);
    EXPECT_EQ(guest_sem_timedwait(&sem, &past), 0) << "a unit there is taken even past the deadline";
    EXPECT_EQ(guest_sem_destroy(&sem), 0);
}

// Whether the host thread is asleep in the kernel (state S in its stat line).
bool asleep(uint64_t tid) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    FILE* f = std::fopen(path.c_str(), "r");
    // A thread whose stat file cannot be opened counts as not asleep, so a polling caller just
    // tries again.
    if (!f) return false;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    // The command name sits in parentheses and may itself contain spaces or a closing parenthesis,
    // so the search is for the last one. For "12 (a) b) S 1" it lands just before " S".
    const char* state = read ? std::strrchr(line, ')') : nullptr;
    return state && state[1] == ' ' && state[2] == 'S';
}

TEST(PosixSema, DestroyRefusesASemaphoreThatThreadsWaitOn) {
    guest_word sem = 0;
    ASSERT_EQ(guest_sem_init(&sem, 0, 0), 0);
    std::atomic<int32_t> result{1};
    std::atomic<uint64_t> tid{0};
    std::thread waiter([&] {
        tid = compat_thread_id();
        result = guest_sem_wait(&sem);
    });
    // The thread stores its id before it waits, so the id alone does not show that it is blocked.
    // The sleep state is checked as well, because a destroy that ran too early would succeed.
    ASSERT_TRUE(eventually([&] { return tid != 0 && asleep(tid); }));
    EXPECT_EQ(guest_sem_destroy(&sem), -1);
    EXPECT_EQ(take_errno(), 16);
    EXPECT_NE(sem, 0u) << "the semaphore stays";
    // The waiter has to be released and joined before the final destroy, which would otherwise be
    // refused again.
    EXPECT_EQ(guest_sem_post(&sem), 0);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(guest_sem_destroy(&sem), 0);
}

TEST(PosixSema, PostsWakeWaitersOneEach) {
    guest_word sem = 0;
    ASSERT_EQ(guest_sem_init(&sem, 0, 0), 0);
    std::atomic<int> done{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (guest_sem_wait(&sem) == 0) ++done;
        });
    // The posts may land before or after the threads block. Either way each unit must end exactly
    // one wait, or a join would hang.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(guest_sem_post(&sem), 0);
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(done.load(), 4);
    EXPECT_EQ(guest_sem_destroy(&sem), 0);
}

#ifndef __SANITIZE_THREAD__
TEST(SemaDeathTest, OptionsStopTheProcess) {
    uint32_t id = 0;
    const int options = 0;
    // EXPECT_EXIT matches its pattern against the child's stderr, so the child points stdout there
    // with dup2. The flush comes first so that text already buffered goes to the old stdout and
    // not into the matched output.
    EXPECT_EXIT(
        {
            std::fflush(stdout);
            dup2(2, 1);
            guest_sema_create(&id, "s", 0, 0, 1, &options);
        },
        testing::ExitedWithCode(21), "STOP: semaphore options are not implemented\n");
}
#endif

}  // namespace
