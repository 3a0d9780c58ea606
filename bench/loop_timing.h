// Timing of generated loops `uint64_t loop(uint64_t n)` that run some instruction n times, for benchmarks that set
// a rewritten or patched instruction against the native one.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

using loop_fn = uint64_t (*)(uint64_t);

// The benchmark body: `per_call` instructions a call, counted as items.
inline void run_loop(benchmark::State& state, loop_fn fn, uint64_t per_call, const char* missing) {
    if (!fn) {
        state.SkipWithError(missing);
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(fn(per_call));
    state.SetItemsProcessed(int64_t(state.iterations() * per_call));
}

// Nanoseconds per instruction over `n`, the best of `rounds` runs.
inline double best_ns_per_item(loop_fn fn, uint64_t n, int rounds) {
    double best = 1e300;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(fn(n));
        const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count() / double(n));
    }
    return best;
}
