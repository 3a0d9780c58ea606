// The synchronisation calls against the host primitives they stand in for, each pair measured in the same run:
// - an uncontended read lock and unlock of one of 1,000 live console read-write locks against pthread_rwlock;
// - a semaphore round trip between two threads (signal, wake, signal back) against the same ping-pong on a host
//   condition variable;
// The last lines print each ratio.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <condition_variable>
#include <mutex>
#include <atomic>
#include <vector>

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

// The console report, then the ratio of each console benchmark to its host counterpart from the same run.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") continue;
            ns_[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        ratio("rwlock read lock and unlock", "BM_ConsoleRwlockRead", "BM_HostRwlockRead", "pthread_rwlock", 3.0);
        ratio("semaphore round trip", "BM_ConsoleSemaphorePingPong", "BM_HostCondvarPingPong",
              "a condition-variable ping-pong", 2.0);
    }

private:
    void ratio(const char* what, const char* ours, const char* theirs, const char* host, double limit) {
        const auto a = ns_.find(ours), b = ns_.find(theirs);
        if (a == ns_.end() || b == ns_.end()) return;
        const double r = a->second / b->second;
        std::printf("%s: %.1f ns against %.1f ns for %s, ratio %.2f (target at most %.2f)%s\n", what, a->second,
                    b->second, host, r, limit, r <= limit ? "" : " MISSED");
    }

    std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
