// Per-iteration times of a recording benchmark that times each iteration itself (manual time): the benchmark's
// time is their mean; the fastest, the median and the 90th percentile are reported as counters, steadier on a
// shared machine, whose other work preempts the longer recordings far more often.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>
#include <vector>

class recording_samples {
public:
    explicit recording_samples(benchmark::State& state) {
        seconds_.reserve(static_cast<size_t>(state.max_iterations));
    }

    void add(benchmark::State& state, double seconds) {
        state.SetIterationTime(seconds);
        seconds_.push_back(seconds);
    }

    // Sets fastest_us, median_us, p90_us and mean_us.
    void report(benchmark::State& state) {
        if (seconds_.empty()) return;
        const double total = std::accumulate(seconds_.begin(), seconds_.end(), 0.0);
        std::sort(seconds_.begin(), seconds_.end());
        state.counters["fastest_us"] = seconds_.front() * 1e6;
        state.counters["median_us"] = seconds_[seconds_.size() / 2] * 1e6;
        state.counters["p90_us"] = seconds_[seconds_.size() * 9 / 10] * 1e6;
        state.counters["mean_us"] = total / static_cast<double>(seconds_.size()) * 1e6;
    }

private:
    std::vector<double> seconds_;
};
