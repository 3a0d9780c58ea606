// The GPU profiler's mark on a label it already knows against a bare scheduler recording of the same timestamp
// command, both with the recorder thread on, on lavapipe. Target: a mark costs at most twice the recording.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "video_core/renderer_vulkan/diagnostics/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace {

// Below a frame's cap of labelled timestamps. Each batch ends in a submission and a wait outside the timing, and
// lavapipe takes a quarter of a millisecond to execute one timestamp, so a few small batches keep the run short.
constexpr int64_t kBatch = 1000;

Vulkan::Instance& BenchInstance() {
    static Vulkan::Instance instance(-1, false);
    return instance;
}

void BM_ProfilerMark(benchmark::State& state) {
    Vulkan::Scheduler scheduler(BenchInstance(), true);
    Vulkan::GpuProfiler profiler(BenchInstance(), scheduler);
    const auto name = [] { return std::string("pass 1280x720 [R8G8B8A8Unorm ] depth D32Sfloat"); };
    profiler.Mark(0x5B317, name);
    for (auto _ : state) {
        for (int64_t i = 0; i < kBatch; ++i) profiler.Mark(0x5B317, name);
        state.PauseTiming();
        // As for the bare recording: the device is idle again before the next batch.
        scheduler.Finish();
        profiler.BeginFrame();
        state.ResumeTiming();
    }
    scheduler.Finish();
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ProfilerMark)->Iterations(20)->Repetitions(5);

void BM_SchedulerRecord(benchmark::State& state) {
    Vulkan::Scheduler scheduler(BenchInstance(), true);
    const vk::Device device = BenchInstance().GetDevice();
    const vk::QueryPool pool = device.createQueryPool({{}, vk::QueryType::eTimestamp, kBatch}).value;
    device.resetQueryPool(pool, 0, kBatch);
    for (auto _ : state) {
        for (int64_t i = 0; i < kBatch; ++i) {
            scheduler.Record([pool, query = uint32_t(i)](vk::CommandBuffer cmdbuf) {
                cmdbuf.writeTimestamp2(vk::PipelineStageFlagBits2::eAllCommands, pool, query);
            });
        }
        state.PauseTiming();
        scheduler.Finish();
        device.resetQueryPool(pool, 0, kBatch);
        state.ResumeTiming();
    }
    device.destroyQueryPool(pool);
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_SchedulerRecord)->Iterations(20)->Repetitions(5);

// The median over the repetitions of each benchmark's time per batch: a repetition that meets the device's threads
// at work on earlier batches is an outlier, which a mean would carry.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double mark = Median("BM_ProfilerMark"), record = Median("BM_SchedulerRecord");
        if (mark <= 0 || record <= 0) return;
        ratio = mark / record;
        std::printf("profiler mark: %.1f ns, scheduler record: %.1f ns, ratio %.2f (target at most 2)\n",
                    mark / kBatch, record / kBatch, ratio);
    }
    double ratio = 0;

private:
    double Median(const std::string& name) {
        std::vector<double>& values = times[name];
        if (values.empty()) return 0;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }
    std::map<std::string, std::vector<double>> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.ratio > 0 && reporter.ratio <= 2.0 ? 0 : 1;
}
