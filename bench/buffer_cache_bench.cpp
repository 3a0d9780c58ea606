// Uploads through the buffer cache on lavapipe: bytes per second of the host copies that fill staging from guest
// memory when a range the processor rewrote is obtained again (16 MiB in 4 KiB pages, so the copy pool's batches of
// about 1 MiB), against memcpy of the same bytes on one thread. The GPU copy that follows is not timed. The copy
// pool's worker count is the process's (ZELTOR_COPY_THREADS, read once), so a run starts this program once per
// count, 1 to 8 workers in turn, each measuring both sides, and ends with a table of them; with
// ZELTOR_COPY_THREADS set it measures that count alone.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/timing_reporter.h"
#include "common/switches.h"
#include "common/zeltor_copy.h"
#include "runtime/faults.h"
#include "runtime/game_hooks.h"
#include "runtime/gpu_calls.h"
#include "runtime/kernel_memory.h"
#include "runtime/memory.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer_caches.h"
#include "video_core/renderer_vulkan/copy_engine/vk_runtime.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "tests/support/run_process.h"

namespace {

constexpr uint64_t kGuestBase = 0x10'1000'0000;
constexpr uint64_t kBytes = 16ull << 20;

Vulkan::Instance& BenchInstance() {
    static Vulkan::Instance instance(-1, false);
    return instance;
}

void UploadCopies(benchmark::State& state) {
    runtime_faults_install();
    runtime_connect_gpu();  // the GPU side's calls into guest memory (page protection)
    gpu_enabled = 1;
    runtime_memory_reserve();
    void* at = reinterpret_cast<void*>(kGuestBase);
    if (kernel_memory::map_flexible(&at, kBytes, 0x33, guest_memory::map_fixed) != 0) {
        state.SkipWithError("guest memory could not be mapped");
        return;
    }
    std::memset(at, 0x5a, kBytes);
    auto& instance = BenchInstance();
    Vulkan::Scheduler scheduler(instance, true);
    Vulkan::Runtime runtime(instance, scheduler);
    Vulkan::Rasterizer rasterizer(instance, scheduler, runtime, nullptr);
    rasterizer.MapMemory(kGuestBase, kBytes);
    VideoCore::BufferCache& cache = VideoCore::GpuCaches::Of(rasterizer).buffer_cache;
    cache.ObtainBuffer(kGuestBase, kBytes, false, false);
    scheduler.Finish();
    for (auto _ : state) {
        state.PauseTiming();
        cache.GetMemoryTracker().MarkRegionAsCpuModified(kGuestBase, kBytes);
        state.ResumeTiming();
        cache.ObtainBuffer(kGuestBase, kBytes, false, false);
        ZeltorCopy::WaitAsync();
        state.PauseTiming();
        runtime.FlushBarriers();
        scheduler.Finish();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
    state.SetLabel(std::to_string(ZeltorCopy::Instance().WorkerCount()) + " copy workers");
}
BENCHMARK(UploadCopies)->Unit(benchmark::kMillisecond)->UseRealTime();

void Memcpy(benchmark::State& state) {
    std::vector<uint8_t> src(kBytes, 0x5a);
    std::vector<uint8_t> dst(kBytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr const char* kSweepLine = "sweep: ";

// One count's run ends with a line the sweep reads back: workers, then both sides' milliseconds per 16 MiB.
class Report : public timing_reporter {
public:
    void Finalize() override {
        timing_reporter::Finalize();
        const double* upload = ns("UploadCopies");
        const double* copy = ns("Memcpy");
        if (upload && copy)
            std::printf("%s%u %.4f %.4f\n", kSweepLine, ZeltorCopy::Instance().WorkerCount(), *upload / 1e6,
                        *copy / 1e6);
    }
};

double GiBPerSecond(double ms) {
    return double(kBytes) / double(1ull << 30) / (ms / 1e3);
}

// Runs this program once per worker count with the same arguments and prints each run's report, then the table.
int Sweep(int argc, char** argv) {
    struct Row {
        unsigned workers = 0;
        double upload_ms = 0, memcpy_ms = 0;
    };
    std::vector<Row> rows;
    test_support::scratch_directory scratch{"buffer-cache-bench"};
    for (int count = 1; count <= 8; ++count) {
        std::vector<std::string> child = {argv[0]};
        for (int i = 1; i < argc; ++i)
            child.emplace_back(argv[i]);
        const test_support::process_result result = test_support::run_process(
            test_support::with_environment(child, {}, {"ZELTOR_COPY_THREADS=" + std::to_string(count)}),
            scratch.path());
        std::fwrite(result.out.data(), 1, result.out.size(), stdout);
        const size_t at = result.out.rfind(kSweepLine);
        Row row;
        if (result.status != 0 || at == std::string::npos ||
            std::sscanf(result.out.c_str() + at + std::strlen(kSweepLine), "%u %lf %lf", &row.workers,
                        &row.upload_ms, &row.memcpy_ms) != 3) {
            std::fprintf(stderr, "the run with %d copy workers failed (status %d):\n%s", count, result.status,
                         result.err.c_str());
            return 1;
        }
        rows.push_back(row);
    }
    std::printf("\n16 MiB of 4 KiB pages uploaded through the buffer cache, per copy worker count (memcpy on one "
                "thread measured in the same run):\n  workers  upload ms  GiB/s   memcpy GiB/s  upload/memcpy\n");
    for (const Row& row : rows)
        std::printf("  %7u  %9.3f  %6.2f  %12.2f  %13.2f\n", row.workers, row.upload_ms, GiBPerSecond(row.upload_ms),
                    GiBPerSecond(row.memcpy_ms), GiBPerSecond(row.upload_ms) / GiBPerSecond(row.memcpy_ms));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (Common::Switch("ZELTOR_COPY_THREADS") == nullptr)
        return Sweep(argc, argv);
    return run_with_report<Report>(argc, argv);
}
