// Draws per second through the rasterizer on lavapipe: N small draws of one pipeline into a 64 x 64 target, from
// the Draw call (pipeline lookup, targets, bindings, pass and dynamic state) to Vulkan commands recorded, and to
// the commands executed; against a native loop in the same run that records N draws of the same pipeline and
// target (push constants and a draw each, inside one dynamic-rendering pass). The draw pipe and draw preparation
// are not built, so these are the in-order figures.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "gpu/interim/gpu_caches.h"
#include "runtime/faults.h"
#include "runtime/game_hooks.h"
#include "runtime/kernel_memory.h"
#include "runtime/memory.h"
#include "tests/support/code_words.h"
#include "tests/video_core/renderer_vulkan/rasterizer/triangle_setup.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_rasterizer_gpu.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace {

constexpr uint64_t kGuestBase = 0x10'1000'0000;
constexpr uint64_t kBytes = 1ull << 20;
constexpr uint32_t kSize = 64;
constexpr uint64_t kTarget = kGuestBase + 0x10000;
constexpr uint64_t kPositions = kGuestBase + 0x30000;
constexpr int kDraws = 1000;

Vulkan::Instance& BenchInstance() {
    static Vulkan::Instance instance(-1, false);
    return instance;
}

// The rasterizer over a command processor's registers set up for the triangle, in the runtime's guest memory.
struct DrawStack {
    DrawStack() {
        runtime_faults_install();
        gpu_enabled = 1;
        runtime_memory_reserve();
        void* at = reinterpret_cast<void*>(kGuestBase);
        mapped = kernel_memory::map_flexible(&at, kBytes, 0x33, guest_memory::map_fixed) == 0;
        if (!mapped)
            return;
        auto* guest = static_cast<uint8_t*>(at);
        std::memset(guest, 0, kBytes);
        const uint64_t vs = kGuestBase, ps = kGuestBase + 0x1000;
        test_support::WriteShaderWithInfo(guest, test_support::ReadWords(std::string(FIXTURE_DIR) + "/vs_buffer.bin"),
                                          0x6265'6e63'6800'0001ull);
        test_support::WriteShaderWithInfo(guest + 0x1000,
                                          test_support::ReadWords(std::string(FIXTURE_DIR) + "/ps_user.bin"),
                                          0x6265'6e63'6800'0002ull);
        const float corners[16] = {-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, 1, 1, 0, 1};
        std::memcpy(guest + (kPositions - kGuestBase), corners, sizeof(corners));
        scheduler = std::make_unique<Vulkan::Scheduler>(BenchInstance(), true);
        runtime = std::make_unique<Vulkan::Runtime>(BenchInstance(), *scheduler);
        rasterizer = std::make_unique<Vulkan::Rasterizer>(BenchInstance(), *scheduler, *runtime, &liverpool);
        rasterizer->MapMemory(kGuestBase, kBytes);
        liverpool.regs.SetDefaults();
        RasterizerSetup::TriangleRegisters(liverpool.regs, liverpool.state_hash).Set(vs, ps, kPositions, kTarget, kSize);
        liverpool.regs[AmdGpu::Reg::NumIndices] = 3;
        rasterizer->Draw(false, 0, nullptr);  // builds the pipeline
        rasterizer->Finish();
    }
    ~DrawStack() {
        if (scheduler)
            scheduler->Finish();
        rasterizer.reset();
        runtime.reset();
        scheduler.reset();
        if (mapped)
            kernel_memory::release_flexible(reinterpret_cast<void*>(kGuestBase), kBytes);
    }

    bool mapped = false;
    AmdGpu::Liverpool liverpool;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<Vulkan::Rasterizer> rasterizer;
};

DrawStack& Stack() {
    static DrawStack stack;
    return stack;
}

void RasterizerDraws(benchmark::State& state, bool executed) {
    DrawStack& stack = Stack();
    if (!stack.mapped) {
        state.SkipWithError("guest memory could not be mapped");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < kDraws; ++i)
            stack.rasterizer->Draw(false, 0, nullptr);
        if (executed)
            stack.rasterizer->Finish();
        else
            stack.scheduler->SyncRecording();
        state.PauseTiming();
        if (!executed)
            stack.rasterizer->Finish();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kDraws);
}

void RasterizerRecorded(benchmark::State& state) {
    RasterizerDraws(state, false);
}
void RasterizerExecuted(benchmark::State& state) {
    RasterizerDraws(state, true);
}
BENCHMARK(RasterizerRecorded)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RasterizerExecuted)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same pipeline and target, recorded by hand: one pass, then push constants and a draw per draw.
void NativeDraws(benchmark::State& state, bool executed) {
    DrawStack& stack = Stack();
    if (!stack.mapped) {
        state.SkipWithError("guest memory could not be mapped");
        return;
    }
    Vulkan::Rasterizer::Gpu& gpu = *stack.rasterizer->GetGpu();
    const Vulkan::GraphicsPipeline* pipeline = gpu.pipeline_cache->GetGraphicsPipeline({}, nullptr);
    if (pipeline == nullptr) {
        state.SkipWithError("no pipeline");
        return;
    }
    // The descriptors and render state of one rasterizer draw, taken once.
    gpu.PrepareRenderState(pipeline->GetKey());
    gpu.BindResources(*pipeline);
    const Vulkan::RenderState render = gpu.BuildRenderState();
    gpu.runtime.FlushBarriers();
    std::vector<vk::WriteDescriptorSet> writes = gpu.write_list;
    const Shader::PushData push = gpu.push_data;
    Vulkan::Scheduler& scheduler = *stack.scheduler;
    const vk::PipelineLayout layout = pipeline->GetLayout();
    const vk::Pipeline handle = pipeline->Handle();
    for (auto _ : state) {
        scheduler.BeginRendering(render);
        pipeline->BindResources(writes, push);
        gpu.UpdateDynamicState(*pipeline, false);
        scheduler.Record([handle, layout, push](vk::CommandBuffer cmdbuf) {
            cmdbuf.bindPipeline(vk::PipelineBindPoint::eGraphics, handle);
            cmdbuf.setVertexInputEXT(0, nullptr, 0, nullptr);
            for (int i = 0; i < kDraws; ++i) {
                cmdbuf.pushConstants(layout, vk::ShaderStageFlagBits::eAllGraphics, 0, sizeof(push), &push);
                cmdbuf.draw(3, 1, 0, 0);
            }
        });
        if (executed)
            scheduler.Finish();
        else
            scheduler.SyncRecording();
        state.PauseTiming();
        if (!executed)
            scheduler.Finish();
        state.ResumeTiming();
    }
    gpu.ResetBindings(false);
    state.SetItemsProcessed(state.iterations() * kDraws);
}

void NativeRecorded(benchmark::State& state) {
    NativeDraws(state, false);
}
void NativeExecuted(benchmark::State& state) {
    NativeDraws(state, true);
}
BENCHMARK(NativeRecorded)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(NativeExecuted)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
