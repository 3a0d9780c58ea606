// The per-thread state of the kernel module: the guest errno cell and its translation, once-blocks and
// thread-specific data keys with their destructors. Also built with ThreadSanitizer (kernel_sync_tsan_tests).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/kernel.h"

namespace {

template <typename F>
void on_other_thread(F&& body) {
    std::thread t(std::forward<F>(body));
    t.join();
}

// ---- errno ----

TEST(KernelErrno, EachThreadHasItsOwnCell) {
    int32_t* mine = runtime_errno();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(runtime_errno(), mine);
    *mine = 22;
    on_other_thread([mine] {
        int32_t* theirs = runtime_errno();
        EXPECT_NE(theirs, mine);
        EXPECT_EQ(*theirs, 0);
        *theirs = 35;
    });
    EXPECT_EQ(*mine, 22);
}

// Host errno values by name (their numbers are the host's), and the console numbers they become.
TEST(KernelErrno, HostValuesTranslateByName) {
    struct mapping {
        const char* name;
        int host;
        int32_t console;
    };
    const mapping cases[] = {
        {"0", 0, 0},
        {"EPERM", EPERM, 1},
        {"ENOENT", ENOENT, 2},
        {"EINTR", EINTR, 4},
        {"EIO", EIO, 5},
        {"ECHILD", ECHILD, 10},
        {"EAGAIN", EAGAIN, 35},
        {"EWOULDBLOCK", EWOULDBLOCK, 35},
        {"ENOMEM", ENOMEM, 12},
        {"EFAULT", EFAULT, 14},
        {"EBUSY", EBUSY, 16},
        {"EEXIST", EEXIST, 17},
        {"EINVAL", EINVAL, 22},
        {"ENOTTY", ENOTTY, 25},
        {"EFBIG", EFBIG, 27},
        {"ENOSPC", ENOSPC, 28},
        {"EPIPE", EPIPE, 32},
        {"ERANGE", ERANGE, 34},
        {"EDEADLK", EDEADLK, 11},
        {"ENAMETOOLONG", ENAMETOOLONG, 63},
        {"ENOSYS", ENOSYS, 78},
        {"ENOTEMPTY", ENOTEMPTY, 66},
        {"ELOOP", ELOOP, 62},
        {"EOVERFLOW", EOVERFLOW, 84},
        {"ECANCELED", ECANCELED, 85},
        {"ETIMEDOUT", ETIMEDOUT, 60},
        // No console counterpart: EIO.
        {"EDOM", EDOM, 5},
        {"ENOTBLK", ENOTBLK, 5},
        {"ETXTBSY", ETXTBSY, 5},
        {"EILSEQ", EILSEQ, 5},
        {"ECONNRESET", ECONNRESET, 5},
        {"negative", -1, 5},
        {"far above any errno", 100000, 5},
    };
    for (const mapping& m : cases) EXPECT_EQ(runtime_guest_errno(m.host), m.console) << m.name;
}

// ---- Once ----

int once_runs;
void count_run() { ++once_runs; }

TEST(KernelOnce, RunsTheRoutineOnceAndLeavesTheWordDone) {
    once_runs = 0;
    int32_t word = 0;
    EXPECT_EQ(guest_once(&word, count_run), 0);
    EXPECT_EQ(guest_once(&word, count_run), 0);
    EXPECT_EQ(guest_posix_once(&word, count_run), 0);
    EXPECT_EQ(once_runs, 1);
    EXPECT_EQ(word, 1);

    int32_t done = 1;
    EXPECT_EQ(guest_once(&done, count_run), 0);
    EXPECT_EQ(once_runs, 1) << "a word that reads 'done' never runs the routine";

    EXPECT_EQ(guest_once(nullptr, count_run), kernel_einval);
    EXPECT_EQ(guest_once(&word, nullptr), kernel_einval);
    EXPECT_EQ(guest_posix_once(nullptr, count_run), 22);
    EXPECT_EQ(guest_posix_once(&word, nullptr), 22);
}

std::atomic<int> racing_runs;
std::atomic<bool> routine_finished;
void slow_routine() {
    ++racing_runs;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    routine_finished = true;
}

TEST(KernelOnce, ConcurrentCallersWaitUntilTheWinnerFinished) {
    racing_runs = 0;
    routine_finished = false;
    int32_t word = 0;
    constexpr int threads = 8;
    std::atomic<int> early_returns{0};
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) {
        pool.emplace_back([&] {
            EXPECT_EQ(guest_once(&word, slow_routine), 0);
            if (!routine_finished.load()) ++early_returns;
        });
    }
    for (std::thread& t : pool) t.join();
    EXPECT_EQ(racing_runs.load(), 1);
    EXPECT_EQ(early_returns.load(), 0) << "a caller returned before the routine had finished";
}

// ---- Keys ----

// Every test starts and ends with no key in use.
class KernelKeys : public ::testing::Test {
protected:
    void SetUp() override { delete_all(); }
    void TearDown() override { delete_all(); }
    static void delete_all() {
        for (int32_t key = 1; key < 256; ++key) guest_key_delete(key);
    }
};

TEST_F(KernelKeys, TableHolds255KeysAndReusesTheLowestFreeId) {
    std::vector<int32_t> created;
    int32_t key = 0;
    while (guest_key_create(&key, nullptr) == 0) {
        created.push_back(key);
        ASSERT_LE(created.size(), 255u);
    }
    ASSERT_EQ(created.size(), 255u);
    for (size_t i = 0; i < created.size(); ++i) EXPECT_EQ(created[i], int32_t(i + 1));
    EXPECT_EQ(guest_key_create(&key, nullptr), kernel_eagain);
    EXPECT_EQ(guest_posix_key_create(&key, nullptr), 35);

    ASSERT_EQ(guest_key_delete(7), 0);
    ASSERT_EQ(guest_posix_key_delete(9), 0);
    EXPECT_EQ(guest_key_create(&key, nullptr), 0);
    EXPECT_EQ(key, 7);
    EXPECT_EQ(guest_posix_key_create(&key, nullptr), 0);
    EXPECT_EQ(key, 9);
}

TEST_F(KernelKeys, ArgumentsAreCheckedWithTheConsoleOrPosixCodes) {
    for (const int32_t bad : {0, 256, -1, 1000}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(guest_key_delete(bad), kernel_einval);
        EXPECT_EQ(guest_posix_key_delete(bad), 22);
        EXPECT_EQ(guest_setspecific(bad, &bad), kernel_einval);
        EXPECT_EQ(guest_posix_setspecific(bad, &bad), 22);
        EXPECT_EQ(guest_getspecific(bad), nullptr);
    }
    EXPECT_EQ(guest_key_create(nullptr, nullptr), kernel_einval);
    EXPECT_EQ(guest_posix_key_create(nullptr, nullptr), 22);
    EXPECT_EQ(guest_key_delete(5), kernel_einval) << "a key not in use";
    EXPECT_EQ(guest_setspecific(5, &once_runs), kernel_einval);
}

TEST_F(KernelKeys, ValuesArePerThread) {
    int32_t key = 0;
    ASSERT_EQ(guest_key_create(&key, nullptr), 0);
    int mine = 1, theirs = 2;
    EXPECT_EQ(guest_getspecific(key), nullptr);
    ASSERT_EQ(guest_setspecific(key, &mine), 0);
    on_other_thread([&] {
        EXPECT_EQ(guest_getspecific(key), nullptr);
        EXPECT_EQ(guest_posix_setspecific(key, &theirs), 0);
        EXPECT_EQ(guest_getspecific(key), &theirs);
    });
    EXPECT_EQ(guest_getspecific(key), &mine);
}

TEST_F(KernelKeys, DeletedKeyKeepsItsValueButARecreatedOneStartsNull) {
    int32_t key = 0, again = 0;
    int value = 0, other = 0;
    ASSERT_EQ(guest_key_create(&key, nullptr), 0);
    ASSERT_EQ(guest_setspecific(key, &value), 0);
    ASSERT_EQ(guest_key_delete(key), 0);
    EXPECT_EQ(guest_getspecific(key), &value) << "the thread's old value stays readable";
    EXPECT_EQ(guest_setspecific(key, &other), kernel_einval);
    EXPECT_EQ(guest_key_delete(key), kernel_einval);

    ASSERT_EQ(guest_key_create(&again, nullptr), 0);
    ASSERT_EQ(again, key);
    EXPECT_EQ(guest_getspecific(again), nullptr) << "a new key must not see the previous key's value";
    ASSERT_EQ(guest_setspecific(again, &other), 0);
    EXPECT_EQ(guest_getspecific(again), &other);
}

// ---- Destructors at thread exit ----

struct destructor_log {
    std::vector<std::pair<int, void*>> calls;  // {which destructor, value}
};
destructor_log* log_target;
int32_t resetting_key;
int resets_left;

void destructor_a(void* value) { log_target->calls.push_back({1, value}); }
void destructor_b(void* value) { log_target->calls.push_back({2, value}); }
void destructor_resetting(void* value) {
    log_target->calls.push_back({3, value});
    if (resets_left-- > 0) guest_setspecific(resetting_key, value);
}

TEST_F(KernelKeys, DestructorsRunInKeyOrderForNonNullValuesWithTheValueClearedFirst) {
    destructor_log log;
    log_target = &log;
    int32_t a = 0, none = 0, b = 0;
    ASSERT_EQ(guest_key_create(&a, destructor_a), 0);
    ASSERT_EQ(guest_key_create(&none, nullptr), 0);
    ASSERT_EQ(guest_key_create(&b, destructor_b), 0);
    int va = 0, vnone = 0;
    on_other_thread([&] {
        ASSERT_EQ(guest_setspecific(b, &va), 0);  // b holds a value; a is set and cleared again
        ASSERT_EQ(guest_setspecific(a, &vnone), 0);
        ASSERT_EQ(guest_setspecific(a, nullptr), 0);
        ASSERT_EQ(guest_setspecific(none, &vnone), 0);
        runtime_thread_keys_cleanup();
        EXPECT_EQ(guest_getspecific(b), nullptr) << "cleared before its destructor ran";
        EXPECT_EQ(guest_getspecific(none), &vnone) << "a key without destructor keeps its value";
    });
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0], (std::pair<int, void*>{2, &va}));
}

TEST_F(KernelKeys, ADestructorThatStoresAgainIsCalledAtMostFourTimes) {
    for (const int resets : {1, 10}) {
        SCOPED_TRACE(resets);
        destructor_log log;
        log_target = &log;
        ASSERT_EQ(guest_key_create(&resetting_key, destructor_resetting), 0);
        resets_left = resets;
        int value = 0;
        on_other_thread([&] {
            ASSERT_EQ(guest_setspecific(resetting_key, &value), 0);
            runtime_thread_keys_cleanup();
        });
        EXPECT_EQ(log.calls.size(), size_t(std::min(resets + 1, 4)));
        ASSERT_EQ(guest_key_delete(resetting_key), 0);
    }
}

TEST_F(KernelKeys, DeletedOrReusedKeysRunNoDestructorForOldValues) {
    destructor_log log;
    log_target = &log;
    int32_t reused = 0, deleted = 0;
    ASSERT_EQ(guest_key_create(&reused, destructor_a), 0);
    ASSERT_EQ(guest_key_create(&deleted, destructor_a), 0);
    int old_value = 0;
    std::atomic<int> step{0};
    std::thread t([&] {
        EXPECT_EQ(guest_setspecific(reused, &old_value), 0);
        EXPECT_EQ(guest_setspecific(deleted, &old_value), 0);
        step = 1;
        while (step.load() != 2) std::this_thread::yield();
        runtime_thread_keys_cleanup();
    });
    while (step.load() != 1) std::this_thread::yield();
    ASSERT_EQ(guest_key_delete(reused), 0);
    ASSERT_EQ(guest_key_delete(deleted), 0);
    int32_t fresh = 0;
    ASSERT_EQ(guest_key_create(&fresh, destructor_b), 0);
    ASSERT_EQ(fresh, reused) << "the lowest free id";
    step = 2;
    t.join();
    EXPECT_TRUE(log.calls.empty()) << "a destructor ran on a value stored under an earlier key";
}

// A thread that stored nothing runs no destructor at its exit, although keys with destructors exist and another
// thread holds a value under one; that value stays.
TEST_F(KernelKeys, ThreadWithoutValuesHasNothingToClean) {
    destructor_log log;
    log_target = &log;
    int32_t key = 0;
    ASSERT_EQ(guest_key_create(&key, destructor_a), 0);
    int mine = 0;
    ASSERT_EQ(guest_setspecific(key, &mine), 0);
    on_other_thread([] { runtime_thread_keys_cleanup(); });
    EXPECT_TRUE(log.calls.empty());
    EXPECT_EQ(guest_getspecific(key), &mine);
}

}  // namespace
