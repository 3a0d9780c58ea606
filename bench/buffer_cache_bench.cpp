// Uploads through the buffer cache on lavapipe: bytes per second of the host copies that fill staging from guest
// memory when a range the processor rewrote is obtained again (16 MiB in 4 KiB pages, so the copy pool's batches of
// about 1 MiB), against memcpy of the same bytes on one thread. The copy pool's worker count is the process's
// (ZELTOR_COPY_THREADS, read once): run once per count, 1 to 8. The GPU copy that follows is not timed.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/zeltor_copy.h"
#include "runtime/faults.h"
#include "runtime/game_hooks.h"
#include "runtime/kernel_memory.h"
#include "runtime/memory.h"
#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_rasterizer_caches.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace {

constexpr uint64_t kGuestBase = 0x10'1000'0000;
constexpr uint64_t kBytes = 16ull << 20;

Vulkan::Instance& BenchInstance() {
    static Vulkan::Instance instance(-1, false);
    return instance;
}

void UploadCopies(benchmark::State& state) {
    runtime_faults_install();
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

}  // namespace

BENCHMARK_MAIN();
