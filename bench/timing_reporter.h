// The console report that also keeps each benchmark's real time per iteration, for benchmarks whose last lines
// set one benchmark's time against another's from the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class timing_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // Per benchmark: its run, or with repetitions the mean of them.
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") continue;
            ns_[run.run_name.function_name] = run.GetAdjustedRealTime() * ns_per_unit(run.time_unit);
        }
    }

protected:
    // Nanoseconds per iteration of the benchmark `name`, or nullptr when it did not run or failed.
    const double* ns(const std::string& name) const {
        const auto found = ns_.find(name);
        return found == ns_.end() ? nullptr : &found->second;
    }

private:
    static double ns_per_unit(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kSecond: return 1e9;
            case benchmark::kMillisecond: return 1e6;
            case benchmark::kMicrosecond: return 1e3;
            default: return 1;
        }
    }

    std::map<std::string, double> ns_;
};

// The benchmark program's main with the given report.
template <typename Report>
int run_with_report(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Report report;
    benchmark::RunSpecifiedBenchmarks(&report);
    benchmark::Shutdown();
    return 0;
}
