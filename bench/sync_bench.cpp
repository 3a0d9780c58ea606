// The synchronisation calls against the host primitives they stand in for, each pair measured in the same run:
// - an uncontended read lock and unlock of one of 1,000 live console read-write locks against pthread_rwlock;
// - a semaphore round trip between two threads (signal, wake, signal back) against the same ping-pong on a host
//   condition variable;
// - a pair of fiber switches (there and back) against a pair of swapcontext calls.
// The last lines print each ratio.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <ucontext.h>

#include <cstdio>
#include <thread>
#include <condition_variable>
#include <mutex>
#include <atomic>
#include <cstdlib>
#include <vector>

#include "bench/timing_reporter.h"
#include "runtime/fibers.h"
#include "runtime/rwlock.h"
#include "runtime/semaphores.h"

namespace {

constexpr int live_locks = 1000;

void BM_ConsoleRwlockRead(benchmark::State& state) {
    std::vector<guest_word> locks(live_locks, 0);
    for (guest_word& lock : locks) guest_rwlock_init(&lock, nullptr, "bench");
    size_t i = 0;
    for (auto _ : state) {
        guest_word* lock = &locks[i];
        i = (i + 7) % live_locks;
        benchmark::DoNotOptimize(guest_rwlock_rdlock(lock));
        benchmark::DoNotOptimize(guest_rwlock_unlock(lock));
    }
    for (guest_word& lock : locks) guest_rwlock_destroy(&lock);
}
BENCHMARK(BM_ConsoleRwlockRead);

void BM_HostRwlockRead(benchmark::State& state) {
    std::vector<pthread_rwlock_t> locks(live_locks);
    for (pthread_rwlock_t& lock : locks) pthread_rwlock_init(&lock, nullptr);
    size_t i = 0;
    for (auto _ : state) {
        pthread_rwlock_t* lock = &locks[i];
        i = (i + 7) % live_locks;
        benchmark::DoNotOptimize(pthread_rwlock_rdlock(lock));
        benchmark::DoNotOptimize(pthread_rwlock_unlock(lock));
    }
    for (pthread_rwlock_t& lock : locks) pthread_rwlock_destroy(&lock);
}
BENCHMARK(BM_HostRwlockRead);

// Ping and pong on two console semaphores: each iteration is one signal-to-wake each way.
void BM_ConsoleSemaphorePingPong(benchmark::State& state) {
    uint32_t ping = 0, pong = 0;
    guest_sema_create(&ping, "ping", 0, 0, 1, nullptr);
    guest_sema_create(&pong, "pong", 0, 0, 1, nullptr);
    std::atomic<bool> stop{false};
    std::thread partner([&] {
        for (;;) {
            guest_sema_wait(ping, 1, nullptr);
            if (stop.load(std::memory_order_relaxed)) return;
            guest_sema_signal(pong, 1);
        }
    });
    for (auto _ : state) {
        guest_sema_signal(ping, 1);
        guest_sema_wait(pong, 1, nullptr);
    }
    stop = true;
    guest_sema_signal(ping, 1);
    partner.join();
    guest_sema_delete(ping);
    guest_sema_delete(pong);
}
BENCHMARK(BM_ConsoleSemaphorePingPong)->UseRealTime();

void BM_HostCondvarPingPong(benchmark::State& state) {
    std::mutex m;
    std::condition_variable changed;
    int turn = 0;  // 0: the benchmark's, 1: the partner's, 2: stop
    std::thread partner([&] {
        std::unique_lock lock(m);
        for (;;) {
            changed.wait(lock, [&] { return turn != 0; });
            if (turn == 2) return;
            turn = 0;
            changed.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock lock(m);
        turn = 1;
        changed.notify_all();
        changed.wait(lock, [&] { return turn == 0; });
    }
    {
        std::lock_guard lock(m);
        turn = 2;
    }
    changed.notify_all();
    partner.join();
}
BENCHMARK(BM_HostCondvarPingPong)->UseRealTime();

// Two fibers switching to each other; the benchmark loop runs inside the first.
constexpr size_t fiber_context = 0x10000;
alignas(16) guest_fiber ping_fiber, pong_fiber;

void ping_entry(uint64_t state_address, uint64_t) {
    auto& state = *reinterpret_cast<benchmark::State*>(state_address);
    for (auto _ : state) guest_fiber_switch(&pong_fiber, 0, nullptr);
    guest_fiber_return_to_thread(0, nullptr);
}

void pong_entry(uint64_t, uint64_t) {
    for (;;) guest_fiber_switch(&ping_fiber, 0, nullptr);
}

void BM_FiberSwitchPair(benchmark::State& state) {
    void* ping_stack = std::aligned_alloc(16, fiber_context);
    void* pong_stack = std::aligned_alloc(16, fiber_context);
    guest_fiber_initialize(&ping_fiber, "ping", reinterpret_cast<uint64_t>(ping_entry),
                           reinterpret_cast<uint64_t>(&state), reinterpret_cast<uint64_t>(ping_stack), fiber_context,
                           nullptr, 0);
    guest_fiber_initialize(&pong_fiber, "pong", reinterpret_cast<uint64_t>(pong_entry), 0,
                           reinterpret_cast<uint64_t>(pong_stack), fiber_context, nullptr, 0);
    guest_fiber_run(&ping_fiber, 0, nullptr);
    std::free(ping_stack);
    std::free(pong_stack);
}
BENCHMARK(BM_FiberSwitchPair);

ucontext_t bench_context, partner_context;

void partner_loop() {
    for (;;) swapcontext(&partner_context, &bench_context);
}

void BM_SwapcontextPair(benchmark::State& state) {
    void* stack = std::aligned_alloc(16, fiber_context);
    getcontext(&partner_context);
    partner_context.uc_stack.ss_sp = stack;
    partner_context.uc_stack.ss_size = fiber_context;
    partner_context.uc_link = nullptr;
    makecontext(&partner_context, partner_loop, 0);
    for (auto _ : state) swapcontext(&bench_context, &partner_context);
    std::free(stack);
}
BENCHMARK(BM_SwapcontextPair);

// The console report, then the ratio of each console benchmark to its host counterpart from the same run.
class ratio_reporter : public timing_reporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        ratio("rwlock read lock and unlock", "BM_ConsoleRwlockRead", "BM_HostRwlockRead", "pthread_rwlock", 3.0);
        ratio("semaphore round trip", "BM_ConsoleSemaphorePingPong", "BM_HostCondvarPingPong",
              "a condition-variable ping-pong", 2.0);
        ratio("fiber switch pair", "BM_FiberSwitchPair", "BM_SwapcontextPair", "a swapcontext pair", 0.2);
    }

private:
    void ratio(const char* what, const char* ours, const char* theirs, const char* host, double limit) {
        const double *a = ns(ours), *b = ns(theirs);
        if (!a || !b) return;
        const double r = *a / *b;
        std::printf("%s: %.1f ns against %.1f ns for %s, ratio %.2f (target at most %.2f)%s\n", what, *a, *b, host, r,
                    limit, r <= limit ? "" : " MISSED");
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
