// Draws per second through the whole road on lavapipe: N small draws of one pipeline into a 64 x 64 target,
// submitted as a command buffer of draw packets, through the command processor and the rasterizer (pipeline
// lookup, targets, bindings, pass and dynamic state) to Vulkan commands recorded, and to the commands executed;
// with the draw pipe and draw preparation each on and off. Against a native loop in the same run that records N
// draws of the same pipeline and target (push constants and a draw each, inside one dynamic-rendering pass).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "gpu/interim/gpu_caches.h"
#include "runtime/faults.h"
#include "runtime/game_hooks.h"
#include "runtime/kernel_memory.h"
#include "runtime/memory.h"
#include "tests/support/code_words.h"
#include "tests/video_core/renderer_vulkan/rasterizer/triangle_setup.h"
#include "video_core/amdgpu/liverpool.h"
#include "video_core/amdgpu/pm4_cmds.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_rasterizer_gpu.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace {

constexpr uint64_t kGuestBase = 0x10'1000'0000;
constexpr uint64_t kBytes = 1ull << 20;
constexpr uint32_t kSize = 64;
constexpr uint64_t kVs = kGuestBase;
constexpr uint64_t kPs = kGuestBase + 0x1000;
constexpr uint64_t kTarget = kGuestBase + 0x10000;
constexpr uint64_t kPositions = kGuestBase + 0x30000;
constexpr int kDraws = 1000;

Vulkan::Instance& BenchInstance() {
    static Vulkan::Instance instance(-1, false);
    return instance;
}

// The runtime's guest memory with the shaders and the positions, mapped once for the process.
struct GuestMemory {
    GuestMemory() {
        runtime_faults_install();
        gpu_enabled = 1;
        runtime_memory_reserve();
        void* at = reinterpret_cast<void*>(kGuestBase);
        mapped = kernel_memory::map_flexible(&at, kBytes, 0x33, guest_memory::map_fixed) == 0;
        if (!mapped)
            return;
        auto* guest = static_cast<uint8_t*>(at);
        std::memset(guest, 0, kBytes);
        test_support::WriteShaderWithInfo(guest, test_support::ReadWords(std::string(FIXTURE_DIR) + "/vs_buffer.bin"),
                                          0x6265'6e63'6800'0001ull);
        test_support::WriteShaderWithInfo(guest + (kPs - kGuestBase),
                                          test_support::ReadWords(std::string(FIXTURE_DIR) + "/ps_user.bin"),
                                          0x6265'6e63'6800'0002ull);
        const float corners[16] = {-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, 1, 1, 0, 1};
        std::memcpy(guest + (kPositions - kGuestBase), corners, sizeof(corners));
    }
    ~GuestMemory() {
        if (mapped)
            kernel_memory::release_flexible(reinterpret_cast<void*>(kGuestBase), kBytes);
    }
    bool mapped = false;
};

GuestMemory& Guest() {
    static GuestMemory guest;
    return guest;
}

// The draw options of one stack; the rasterizer reads them from the environment when it is built.
struct Options {
    bool pipe = false;
    bool prep = false;
    bool operator==(const Options&) const = default;
};

// A command processor with the rasterizer registered, its registers set up for the triangle, and a command buffer
// of kDraws draw packets.
struct DrawStack {
    explicit DrawStack(Options options) {
        setenv("ZELTOR_DRAW_PIPE", options.pipe ? "1" : "0", 1);
        setenv("ZELTOR_PREP_WORKERS", options.prep ? "4" : "0", 1);
        liverpool = std::make_unique<AmdGpu::Liverpool>();
        scheduler = std::make_unique<Vulkan::Scheduler>(BenchInstance(), true);
        runtime = std::make_unique<Vulkan::Runtime>(BenchInstance(), *scheduler);
        rasterizer = std::make_unique<Vulkan::Rasterizer>(BenchInstance(), *scheduler, *runtime, liverpool.get());
        rasterizer->MapMemory(kGuestBase, kBytes);
        AmdGpu::Liverpool& cp = *liverpool;
        cp.SendCommand<true>([&cp] {
            cp.regs.SetDefaults();
            RasterizerSetup::TriangleRegisters(cp.regs, cp.state_hash).Set(kVs, kPs, kPositions, kTarget, kSize);
            cp.regs[AmdGpu::Reg::NumIndices] = 3;
        });
        for (int i = 0; i < kDraws; ++i) {
            dcb.push_back(AmdGpu::PM4Header::Type3(AmdGpu::PM4ItOpcode::DrawIndexAuto, 2).raw);
            dcb.push_back(3);  // indices
            dcb.push_back(2);  // draw initiator: auto-index
        }
        Run(true);  // builds the pipeline
    }
    ~DrawStack() {
        if (scheduler)
            scheduler->Finish();
        rasterizer.reset();
        runtime.reset();
        scheduler.reset();
        liverpool.reset();
    }

    // Submits the draws and waits until the command processor has handed them all over, then until they are
    // recorded into Vulkan commands or, `executed`, until the device has run them.
    void Run(bool executed) {
        liverpool->SubmitGfx(dcb, {});
        while (!liverpool->IsGpuIdle())
            std::this_thread::yield();
        liverpool->SendCommand<true>([this, executed] {
            rasterizer->DrainDrawPipe(Vulkan::kDrainDraw, __LINE__, "bench");
            if (executed)
                rasterizer->Finish();
            else
                scheduler->SyncRecording();
        });
    }
    void Finish() {
        liverpool->SendCommand<true>([this] { rasterizer->Finish(); });
    }

    std::vector<uint32_t> dcb;
    std::unique_ptr<AmdGpu::Liverpool> liverpool;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<Vulkan::Runtime> runtime;
    std::unique_ptr<Vulkan::Rasterizer> rasterizer;
};

// One stack at a time: a request for other options rebuilds it. Taken down by main, before the statics of the
// code it uses go.
std::unique_ptr<DrawStack> current_stack;

DrawStack* Stack(Options options) {
    static Options built{};
    if (!Guest().mapped)
        return nullptr;
    if (current_stack == nullptr || !(built == options)) {
        current_stack.reset();
        current_stack = std::make_unique<DrawStack>(options);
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
    gpu.PrepareRenderState(pipeline->GetKey());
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
