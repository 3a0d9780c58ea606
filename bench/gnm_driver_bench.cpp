// The GPU driver library's success paths in calls per second: packet builders writing into a command buffer (no
// allocation, lock or log on that path), the flip placeholder patch, and submissions through the library to the
// command processor in its null-GPU configuration.
#include <array>
#include <chrono>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include "core/libraries/gnmdriver/gnm_builders.h"
#include "core/libraries/gnmdriver/gnm_shader_builders.h"
#include "core/libraries/gnmdriver/gnm_submission.h"
#include "core/libraries/gnmdriver/gnmdriver.h"
#include "video_core/amdgpu/liverpool.h"

namespace {

using namespace Libraries::GnmDriver;

std::array<std::uint32_t, 256> cmdbuf{};

void BM_DrawIndexAuto(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(sceGnmDrawIndexAuto(cmdbuf.data(), 7, 3, 0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DrawIndexAuto);

void BM_DispatchDirect(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(sceGnmDispatchDirect(cmdbuf.data(), 9, 8, 8, 1, 0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispatchDirect);

void BM_SetVsShader(benchmark::State& state) {
    std::array<std::uint32_t, 16> vs_regs{};
    vs_regs[0] = 0x1000;  // program address bits, in 256-byte units
    for (auto _ : state) {
        benchmark::DoNotOptimize(sceGnmSetVsShader(cmdbuf.data(), kVsShaderDwords, vs_regs.data(), 0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetVsShader);

void BM_PatchFlipPlaceholder(benchmark::State& state) {
    std::array<std::uint32_t, FlipPlaceholderDwords> placeholder{};
    for (auto _ : state) {
        placeholder[0] = FlipPlaceholderHeader;
        placeholder[1] = FlipKindEopLabelInterrupt;
        benchmark::DoNotOptimize(CheckFlipPlaceholder(placeholder));
        benchmark::DoNotOptimize(PatchFlipPlaceholder(placeholder, 0x10000, 1));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PatchFlipPlaceholder);

// One small buffer per call; the queue is drained after the timed loop.
void BM_SubmitCommandBuffers(benchmark::State& state) {
    if (!liverpool)
        liverpool = std::make_unique<AmdGpu::Liverpool>();
    static const std::uint32_t dcb[] = {0xC0016900, 0x2F9, 0x2D};  // one context register
    const std::uint32_t* addrs[] = {dcb};
    std::uint32_t sizes[] = {sizeof(dcb)};
    for (auto _ : state)
        benchmark::DoNotOptimize(sceGnmSubmitCommandBuffers(1, addrs, sizes, nullptr, nullptr));
    state.SetItemsProcessed(state.iterations());
    while (!liverpool->IsGpuIdle())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
BENCHMARK(BM_SubmitCommandBuffers);

}  // namespace

BENCHMARK_MAIN();
