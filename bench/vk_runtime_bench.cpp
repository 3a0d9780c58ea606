// Buffer copies through the copy engine on lavapipe: bytes per second of one vkCmdCopyBuffer between device-local
// buffers, recorded, submitted and waited for, against memcpy of the same bytes on one thread. Lavapipe copies on
// the processor, so the figures say nothing about a real GPU.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "video_core/renderer_vulkan/device/buffer.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/copy_engine/vk_runtime.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace {

Vulkan::Instance& BenchInstance() {
    static Vulkan::Instance instance(-1, false);
    return instance;
}

void CopyBuffer(benchmark::State& state) {
    const uint64_t size = static_cast<uint64_t>(state.range(0)) << 20;
    auto& instance = BenchInstance();
    Vulkan::Scheduler scheduler(instance, true);
    Vulkan::Runtime runtime(instance, scheduler);
    VideoCore::Buffer src(instance, 0, size, VideoCore::MemoryType::DeviceLocal, "bench source");
    VideoCore::Buffer dst(instance, 0, size, VideoCore::MemoryType::DeviceLocal, "bench destination");
    runtime.FillBuffer(&src, 0, size, 0x12345678u);
    scheduler.Finish();
    for (auto _ : state) {
        runtime.CopyBuffer(&src, &dst, std::array{vk::BufferCopy{0, 0, size}});
        runtime.FlushBarriers();
        scheduler.Finish();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(CopyBuffer)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

void Memcpy(benchmark::State& state) {
    const uint64_t size = static_cast<uint64_t>(state.range(0)) << 20;
    std::vector<uint8_t> src(size, 0x5a);
    std::vector<uint8_t> dst(size);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), size);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(Memcpy)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
