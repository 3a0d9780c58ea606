// The player's host thread object and queue: joins that never ran, a body that joins its own object, a new run over
// a running one, and the queue's non-waiting pop.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/libraries/avplayer/avplayer_common.h"
#include "core/libraries/avplayer/avplayer_thread.h"

namespace {

using namespace std::chrono_literals;

TEST(HostThread, JoinsAndRuns) {
    Libraries::Kernel::Thread idle;
    idle.Join();  // never ran: returns at once
    EXPECT_TRUE(idle.Done());

    // A body that joins its own object detaches its thread and goes on.
    Libraries::Kernel::Thread self;
    std::atomic<bool> installed{false}, after_join{false};
    self.Run([&](std::stop_token) {
        while (!installed) std::this_thread::yield();
        self.Join();
        after_join = true;
    });
    installed = true;
    for (int i = 0; i < 5000 && !self.Done(); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(after_join);
    EXPECT_FALSE(self.Joinable());

    // A new run asks the running body to stop and joins it.
    Libraries::Kernel::Thread thread;
    std::atomic<int> first_ended{0}, second_started{0};
    thread.Run([&](std::stop_token stop) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
        first_ended = 1;
    });
    thread.Run([&](std::stop_token stop) {
        second_started = 1;
        while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    });
    EXPECT_EQ(first_ended, 1);
    thread.RequestStop();
    thread.Join();
    EXPECT_EQ(second_started, 1);
    EXPECT_TRUE(thread.Done());
}

// Takes away the address space another thread's stack needs, then starts one: exits 7 when the failure reaches the
// caller as "thread constructor failed".
[[noreturn]] void RunWithoutRoomForAThread() {
    unsigned long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    // Room for small allocations, none for a thread's stack.
    const rlim_t bytes = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (2u << 20);
    const rlimit limit{bytes, bytes};
    if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
    Libraries::Kernel::Thread thread;
    try {
        thread.Run([](std::stop_token) {});
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        std::_Exit(std::string_view(e.what()).starts_with("thread constructor failed") ? 7 : 8);
    }
    std::_Exit(9);
}

TEST(HostThreadDeathTest, ACreationFailureIsReported) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's own mappings need the address space this test takes away";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunWithoutRoomForAThread(), testing::ExitedWithCode(7), "thread constructor failed");
}

TEST(PlayerQueue, PopsInOrderWithoutWaiting) {
    Libraries::AvPlayer::AvPlayerQueue<int> queue;
    EXPECT_FALSE(queue.Pop().has_value());
    queue.Push(1);
    queue.Push(2);
    EXPECT_EQ(queue.Size(), 2u);
    EXPECT_EQ(queue.Pop(), 1);
    queue.Clear();
    EXPECT_EQ(queue.Size(), 0u);
    EXPECT_FALSE(queue.Pop().has_value());
}

}  // namespace
