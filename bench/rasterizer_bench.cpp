// Draws per second through the whole road on lavapipe: N small draws of one pipeline into a 64 x 64 target,
// submitted as a command buffer of draw packets, through the command processor and the rasterizer (pipeline
// lookup, targets, bindings, pass and dynamic state) to Vulkan commands recorded, and to the commands executed;
// with the draw pipe and draw preparation each on and off. Against a native loop in the same run that records N
// draws of the same pipeline and target (push constants and a draw each, inside one dynamic-rendering pass).
//
// With draw preparation on, the command processor takes a prepared draw only where the preparation workers (idle
// priority) have finished the submission before it gets there: in the cases submitted one at a time that is a share
// of the draws (15-64 % on a shared host), reported as prepared_used. The queued cases hold the command processor
// while four submissions queue up and their draws are prepared, then time their run: the prepared path.
#include <atomic>
#include <chrono>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/draw_stack.h"

namespace {

constexpr int kDraws = 1000;

using DrawBench::BenchInstance;
using DrawBench::DrawStack;
using DrawBench::Guest;
using DrawBench::Options;

// One stack at a time: a request for other options rebuilds it. Taken down by main, before the statics of the
// code it uses go.
std::unique_ptr<DrawStack> current_stack;

DrawStack* Stack(Options options) {
    static Options built{};
    if (!Guest().mapped)
        return nullptr;
    if (current_stack == nullptr || !(built == options)) {
        current_stack.reset();
        current_stack = std::make_unique<DrawStack>(options, kDraws);
        built = options;
    }
    return current_stack.get();
}

void RasterizerDraws(benchmark::State& state, bool executed) {
    const Options options{state.range(0) != 0, state.range(1) != 0};
    DrawStack* stack = Stack(options);
    if (stack == nullptr) {
        state.SkipWithError("guest memory could not be mapped");
        return;
    }
    const uint64_t drawn = stack->rasterizer->counters.recorded_draws.load();
    const Vulkan::DrawPreparation* preparation = stack->rasterizer->draw_preparation;
    const uint64_t used = preparation != nullptr ? preparation->Used() : 0;
    const uint64_t not_used = preparation != nullptr ? preparation->NotUsed() : 0;
    for (auto _ : state) {
        stack->Run(executed);
        state.PauseTiming();
        if (!executed)
            stack->Finish();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kDraws);
    // Every draw must have been recorded, or the figure measures skipped draws.
    const uint64_t recorded = stack->rasterizer->counters.recorded_draws.load() - drawn;
    if (recorded != static_cast<uint64_t>(state.iterations()) * kDraws)
        state.SkipWithError("not every draw was recorded");
    // With draw preparation: the share of draws that took a prepared pipeline. The stream has no indirect buffers,
    // so every draw could be prepared ahead, but the command processor does not wait for the workers.
    if (preparation != nullptr) {
        const double taken = static_cast<double>(preparation->Used() - used);
        const double total = taken + static_cast<double>(preparation->NotUsed() - not_used);
        state.counters["prepared_used"] = total > 0 ? taken / total : 0.0;
    }
    state.SetLabel(std::string(options.pipe ? "pipe" : "no pipe") + (options.prep ? ", prep" : ", no prep"));
}

void RasterizerRecorded(benchmark::State& state) {
    RasterizerDraws(state, false);
}
void RasterizerExecuted(benchmark::State& state) {
    RasterizerDraws(state, true);
}
// Arguments: draw pipe, draw preparation.
BENCHMARK(RasterizerRecorded)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RasterizerExecuted)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

// Four submissions queued behind a held command processor and prepared before the clock starts; timed: their run to
// recorded commands. Argument: draw pipe.
void RasterizerQueued(benchmark::State& state) {
    constexpr int kQueued = 4;
    const Options options{state.range(0) != 0, true};
    DrawStack* stack = Stack(options);
    if (stack == nullptr) {
        state.SkipWithError("guest memory could not be mapped");
        return;
    }
    Vulkan::DrawPreparation* preparation = stack->rasterizer->draw_preparation;
    if (preparation == nullptr || preparation->Workers() == 0) {
        state.SkipWithError("no draw preparation");
        return;
    }
    AmdGpu::Liverpool& cp = *stack->liverpool;
    const uint64_t drawn = stack->rasterizer->counters.recorded_draws.load();
    const uint64_t used = preparation->Used();
    const uint64_t not_used = preparation->NotUsed();
    uint32_t unprepared = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::atomic<bool> release{false};
        cp.SendCommand([&release] {
            while (!release.load(std::memory_order_acquire))
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        });
        const uint64_t prepared = preparation->PreparedSubmissions();
        for (int k = 0; k < kQueued; ++k)
            cp.SubmitGfx(stack->dcb, {});
        // The workers run at idle priority: on a loaded host they may take long; a bound keeps the run finite.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (preparation->PreparedSubmissions() - prepared < kQueued && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        unprepared += preparation->PreparedSubmissions() - prepared < kQueued;
        state.ResumeTiming();
        release.store(true, std::memory_order_release);
        while (!cp.IsGpuIdle())
            std::this_thread::yield();
        cp.SendCommand<true>([stack] {
            stack->rasterizer->DrainDrawPipe(Vulkan::kDrainDraw);
            stack->scheduler->SyncRecording();
        });
        state.PauseTiming();
        stack->Finish();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kQueued * kDraws);
    const uint64_t recorded = stack->rasterizer->counters.recorded_draws.load() - drawn;
    if (recorded != static_cast<uint64_t>(state.iterations()) * kQueued * kDraws)
        state.SkipWithError("not every draw was recorded");
    const double taken = static_cast<double>(preparation->Used() - used);
    const double total = taken + static_cast<double>(preparation->NotUsed() - not_used);
    state.counters["prepared_used"] = total > 0 ? taken / total : 0.0;
    state.counters["unprepared_turns"] = unprepared;
    state.SetLabel(std::string(options.pipe ? "pipe" : "no pipe") + ", prep, 4 queued");
}
BENCHMARK(RasterizerQueued)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same pipeline and target, recorded by hand: one pass, then push constants and a draw per draw.
void NativeDraws(benchmark::State& state, bool executed) {
    DrawStack* stack = Stack({});
    if (stack == nullptr) {
        state.SkipWithError("guest memory could not be mapped");
        return;
    }
    Vulkan::Rasterizer::Gpu& gpu = *stack->rasterizer->GetGpu();
    const Vulkan::GraphicsPipeline* pipeline = gpu.pipeline_cache->GetGraphicsPipeline({}, nullptr);
    if (pipeline == nullptr) {
        state.SkipWithError("no pipeline");
        return;
    }
    // The descriptors and render state of one rasterizer draw, taken once.
    gpu.PrepareRenderState(*pipeline, nullptr);
    gpu.BindResources(*pipeline);
    const Vulkan::RenderState render = gpu.BuildRenderState();
    gpu.runtime.FlushBarriers();
    std::vector<vk::WriteDescriptorSet> writes = gpu.write_list;
    const Shader::PushData push = gpu.push_data;
    Vulkan::Scheduler& scheduler = *stack->scheduler;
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

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    current_stack.reset();
    benchmark::Shutdown();
    return 0;
}
