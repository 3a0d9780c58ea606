// A CPU-bound loop with the sampling profiler at 5 ms against the same loop unprofiled. The profiler can only start
// once in a process, so the unprofiled runs come first.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/switches.h"
#include "runtime/faults.h"
#include "runtime/profiler.h"

namespace {

__attribute__((noinline)) uint64_t work(uint64_t seed, uint64_t rounds) {
    for (uint64_t i = 0; i < rounds; ++i) seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed;
}

volatile uint64_t sink;

// Milliseconds for a fixed amount of work on a thread of its own, the best of several runs.
double loop_ms() {
    double best = 1e300;
    for (int round = 0; round < 7; ++round) {
        std::thread worker([&] {
            const auto start = std::chrono::steady_clock::now();
            sink = work(round, 200000000);
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            best = std::min(best, took.count());
        });
        worker.join();
    }
    return best;
}

}  // namespace

int main() {
    runtime_faults_install();
    const double plain = loop_ms();
    const std::string path = "/tmp/zeltor_profiler_bench.txt";
    setenv("ZELTOR_PROFILE", path.c_str(), 1);
    setenv("ZELTOR_PROFILE_MS", "5", 1);
    Common::RereadSwitches();
    profiler_start(describe_address);
    const double profiled = loop_ms();
    std::remove(path.c_str());
    std::printf("loop: unprofiled %.1f ms, profiled at 5 ms %.1f ms, %+.1f%% (limit +5%%)\n", plain, profiled,
                100.0 * (profiled / plain - 1));
    return profiled <= plain * 1.05 ? 0 : 1;
}
