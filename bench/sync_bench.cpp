// The synchronisation calls against the host primitives they stand in for, each pair measured in the same run:
// - an uncontended read lock and unlock of one of 1,000 live console read-write locks against pthread_rwlock;
// The last lines print each ratio.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "runtime/rwlock.h"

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
