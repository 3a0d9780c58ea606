// Caller-side cost of recording a small command through the scheduler (recorder thread on, and direct) against
// the raw vkCmd* call, and the cost of a stream-buffer reservation, on lavapipe.
#include <memory>

#include <benchmark/benchmark.h>

#include "video_core/renderer_vulkan/device/stream_buffer.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace {


Vulkan::Instance& BenchInstance() {
    static Vulkan::Instance instance(-1, false);
    return instance;
}

// Records batches of the commands `make` gives (the argument: commands per batch); the GPU side of each batch is
// finished outside the timing.
template <typename Make>
void RecordBatches(benchmark::State& state, bool use_recorder, Make make) {
    Vulkan::Scheduler scheduler(BenchInstance(), use_recorder);
    const int64_t batch = state.range(0);
    uint32_t value = 0;
    for (auto _ : state) {
        for (int64_t i = 0; i < batch; ++i) {
            scheduler.Record(make(++value));
            scheduler.KickRecording(false);
        }
        state.PauseTiming();
        scheduler.Finish();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

// One small state command.
auto StencilReference(uint32_t value) {
    return [value](vk::CommandBuffer cmdbuf) {
        cmdbuf.setStencilReference(vk::StencilFaceFlagBits::eFrontAndBack, value);
    };
}

void BM_RecordWithRecorderThread(benchmark::State& state) {
    RecordBatches(state, true, StencilReference);
}
BENCHMARK(BM_RecordWithRecorderThread)->Arg(1024)->Arg(16384);

void BM_RecordDirect(benchmark::State& state) {
    RecordBatches(state, false, StencilReference);
}
BENCHMARK(BM_RecordDirect)->Arg(1024)->Arg(16384);

// The scheduler's own share: a callable that records nothing, so the recorder thread costs next to nothing.
void BM_RecordEmptyCallable(benchmark::State& state) {
    RecordBatches(state, true, [](uint32_t value) {
        return [value](vk::CommandBuffer) { benchmark::DoNotOptimize(value); };
    });
}
BENCHMARK(BM_RecordEmptyCallable)->Arg(1024)->Arg(16384);

void BM_RawVkCmd(benchmark::State& state) {
    Vulkan::Scheduler scheduler(BenchInstance(), false);
    const int64_t batch = state.range(0);
    uint32_t value = 0;
    for (auto _ : state) {
        const vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
        for (int64_t i = 0; i < batch; ++i)
            cmdbuf.setStencilReference(vk::StencilFaceFlagBits::eFrontAndBack, ++value);
        state.PauseTiming();
        scheduler.Finish();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_RawVkCmd)->Arg(1024)->Arg(16384);

void BM_StreamBufferReserve(benchmark::State& state) {
    Vulkan::Scheduler scheduler(BenchInstance(), false);
    VideoCore::StreamBuffer ring(BenchInstance(), scheduler, VideoCore::MemoryType::Stream, 128ull << 20);
    const int64_t batch = state.range(0);
    for (auto _ : state) {
        for (int64_t i = 0; i < batch; ++i)
            benchmark::DoNotOptimize(ring.Reserve(256, 64));
        state.PauseTiming();
        scheduler.Flush();
        state.ResumeTiming();
    }
    scheduler.Finish();
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_StreamBufferReserve)->Arg(1024)->Arg(16384);

}  // namespace

BENCHMARK_MAIN();
