/*
 * Covers what the platform layer does for a thread: its name, sleeping, scheduling priority and
 * processor time. Most work runs on threads made for the test, since names and priorities stick to
 * a thread and would otherwise leak into later tests. Where two threads must meet at a point,
 * atomics or a step counter order them, and results are compared after the join. What the host may
 * refuse without privilege leads to a skip, not a failure.
 */
#include "platform/thread.h"
#include "platform/thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <string>
#include <thread>

namespace {

using std::chrono::steady_clock;

std::string host_thread_name() {
    // Larger than any name Linux keeps and zeroed, so a failed call gives an empty string.
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

struct name_case {
    const char* name;
    const char* host_name;  // what Linux keeps: at most 15 bytes, whole UTF-8 sequences
};

// Linux keeps bytes 0 to 14. Thirteen letters and the three-byte euro sign make 16 bytes, so the
// sign goes as a whole and 13 bytes remain; eleven letters and a four-byte emoji make exactly 15
// and fit. A cut inside a sequence would leave invalid UTF-8.
const name_case name_cases[] = {
    {"short", "short"},
    {"exactly15bytes!", "exactly15bytes!"},
    {"zeltor:kernel_service", "zeltor:kernel_s"},
    {"Halvane:GpuCommandProcessor", "Halvane:GpuComm"},
    {"abcdefghijklm\xE2\x82\xAC", "abcdefghijklm"},            // euro sign across bytes 13..15
    {"abcdefghijklmn\xC3\xA9xyz", "abcdefghijklmn"},           // e-acute across bytes 14..15
    {"abcdefghijkl\xF0\x9F\x98\x80zz", "abcdefghijkl"},        // emoji across bytes 12..15
    {"abcdefghijk\xF0\x9F\x98\x80zz", "abcdefghijk\xF0\x9F\x98\x80"},  // emoji ends at byte 15
};

TEST(thread, long_names_are_kept_in_full_and_cut_safely_for_the_host) {
    for (const name_case& c : name_cases) {
        std::thread([&] {
            platform::set_thread_name(c.name);
            // The full name comes back on both ways of asking, while the host holds the shortened
            // one.
            EXPECT_EQ(platform::current_thread_name(), c.name);
            EXPECT_EQ(platform::thread_name(platform::thread_id()), c.name);
            EXPECT_EQ(host_thread_name(), c.host_name) << c.name;
        }).join();
    }
}

TEST(thread, a_name_is_forgotten_when_its_thread_exits) {
    uint64_t tid = 0;
    std::thread([&] {
        platform::set_thread_name("zeltor:short_lived_worker");
        tid = platform::thread_id();
    }).join();
    EXPECT_NE(tid, 0u);
    // A thread id can be reused by the host, so a name that outlived its thread could turn up on a
    // stranger.
    EXPECT_EQ(platform::thread_name(tid), "");
}

TEST(thread, names_are_per_thread) {
    uint64_t other_tid = 0;
    // "named" publishes the plain other_tid to this thread, and "checked" keeps the other thread
    // alive while its name is looked up, since a name is dropped at thread exit.
    std::atomic<bool> named{false}, checked{false};
    std::thread other([&] {
        platform::set_thread_name("zeltor:other_thread_name");
        other_tid = platform::thread_id();
        named = true;
        while (!checked) platform::sleep_ns(0);
    });
    while (!named) platform::sleep_ns(0);
    EXPECT_NE(other_tid, platform::thread_id());
    EXPECT_EQ(platform::thread_name(other_tid), "zeltor:other_thread_name");
    EXPECT_NE(platform::current_thread_name(), "zeltor:other_thread_name");
    checked = true;
    other.join();
}

TEST(thread, sleep_waits_at_least_the_time_asked) {
    for (const uint64_t ns : {uint64_t{1}, uint64_t{100}, uint64_t{2000000}}) {
        const auto start = steady_clock::now();
        platform::sleep_ns(ns);
        EXPECT_GE(std::chrono::duration_cast<std::chrono::nanoseconds>(steady_clock::now() - start).count(),
                  static_cast<int64_t>(ns));
    }
    platform::sleep_ns(0);
}

void ignore_signal(int) {}

TEST(thread, sleep_goes_on_after_a_signal) {
    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = ignore_signal;  // no SA_RESTART: the sleep sees EINTR
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    // Up to five signals, 20 ms apart, arrive in about the first half of the sleep. A sleep that
    // ended at the first one would last around 20 ms instead of 200.
    constexpr auto sleep_time = std::chrono::milliseconds(200);
    std::atomic<bool> done{false};
    steady_clock::duration slept{};
    std::thread sleeper([&] {
        const auto start = steady_clock::now();
        platform::sleep_ns(std::chrono::nanoseconds(sleep_time).count());
        slept = steady_clock::now() - start;
        done = true;
    });
    // The handle stays usable through the loop because the join comes after it, even if the thread
    // has already finished.
    const pthread_t handle = sleeper.native_handle();
    for (int i = 0; i < 5 && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!done) pthread_kill(handle, SIGUSR1);
    }
    sleeper.join();
    // Put back after the join: by default SIGUSR1 ends the process, so the handler must stay while
    // the sleeper can still be hit.
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_GE(slept, sleep_time);
}

TEST(thread, raising_priority_never_aborts) {
    std::thread([] {
        const bool raised = platform::set_thread_priority_above_normal();
        // Without privilege the host refuses; with it, a second call keeps what the first one set.
        if (raised) {
            EXPECT_TRUE(platform::set_thread_priority_above_normal());
        }
    }).join();
}

// The process's exit lifts its background threads (idle class, lower nice value), so that none of them is left to
// tear the process down at background priority.
TEST(thread, background_threads_are_lifted_to_the_normal_class) {
    std::mutex lock;
    std::condition_variable changed;
    // Both threads advance once after setting their priority, which makes 2. The main thread then
    // lifts them and advances to 3, which lets them read the result.
    int step = 0;
    // 99 lies outside the nice range of -20 to 19, so a value that was never stored cannot pass
    // for a real one.
    int idle_policy = -1, lifted_policy = -1, lifted_nice = 99, other_nice = 99;
    const auto wait_for = [&](int wanted) {
        std::unique_lock hold(lock);
        // The condition looks at the counter and not at the wake-up, so a step taken before the
        // wait began is not missed.
        changed.wait(hold, [&] { return step >= wanted; });
    };
    const auto advance = [&] {
        std::lock_guard hold(lock);
        ++step;
        changed.notify_all();
    };
    std::thread idle([&] {
        platform::set_thread_idle();
        idle_policy = sched_getscheduler(0);
        advance();
        wait_for(3);
        lifted_policy = sched_getscheduler(0);
        errno = 0;
        // On Linux the nice value belongs to the thread, so the thread id asks for this thread
        // alone.
        lifted_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    });
    std::thread low([&] {
        platform::set_thread_priority(platform::thread_priority::below_normal);
        advance();
        wait_for(3);
        other_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    });
    wait_for(2);
    // Both threads are alive and waiting for step 3 here, so the call finds them still at
    // background priority.
    const bool all = platform::lift_background_threads();
    advance();
    idle.join();
    low.join();
    // The skips come after the joins, because they return from the test, and destroying a thread
    // object that was not joined ends the program.
    if (idle_policy != SCHED_IDLE) GTEST_SKIP() << "the host refuses the idle class";
    if (!all && geteuid() != 0) GTEST_SKIP() << "leaving the idle class needs privilege here";
    EXPECT_TRUE(all);
    EXPECT_EQ(lifted_policy, SCHED_OTHER);
    // The process id is also the id of the main thread, whose nice value serves as the normal one.
    EXPECT_EQ(lifted_nice, getpriority(PRIO_PROCESS, static_cast<id_t>(getpid())));
    EXPECT_EQ(other_nice, getpriority(PRIO_PROCESS, static_cast<id_t>(getpid())));
}

TEST(thread, cpu_times_grow_with_work) {
    uint64_t thread_user = 0, thread_kernel = 0;
    std::thread([&] {
        const auto until = steady_clock::now() + std::chrono::milliseconds(30);
        // Volatile, so that the additions are really carried out.
        volatile uint64_t sink = 0;
        while (steady_clock::now() < until) sink = sink + 1;
        // With true the call measures the calling thread, so it must be made in here before the
        // thread ends.
        ASSERT_EQ(platform::cpu_times(true, &thread_user, &thread_kernel), 0);
    }).join();
    EXPECT_GT(thread_user + thread_kernel, 0u);

    uint64_t process_user = 0, process_kernel = 0;
    ASSERT_EQ(platform::cpu_times(false, &process_user, &process_kernel), 0);
    // The process total keeps the time of threads that have ended, so it cannot be below that of
    // the one just joined.
    EXPECT_GE(process_user + process_kernel, thread_user + thread_kernel);
}

}  // namespace
