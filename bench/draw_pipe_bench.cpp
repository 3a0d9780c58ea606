// The draw pipe's own cost per draw: packing a draw of two stages (16 user-data and 24 flattened words each, two
// changed register blocks) on the producer while the recording thread replays it with an empty recorder, and an
// in-order callback between draws. Items per second are draws through both stages; each batch is drained, so the
// figure includes the consumer keeping up.
#include <benchmark/benchmark.h>

#include <array>
#include <thread>

#include "tests/support/two_stage_draw.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_pipe.h"

namespace {

class EmptyHost : public Vulkan::DrawPipeHost {
public:
    bool OnCommandThread() const override { return std::this_thread::get_id() == command_thread; }
    const AmdGpu::Regs& LiveRegs() const override { return live; }
    AmdGpu::RegDirty& LiveDirty() override { return dirty; }
    std::array<uint32_t, 9> LiveExtents() const override { return {}; }
    void RecordPacket(const Vulkan::DrawPacketView& packet) override { benchmark::DoNotOptimize(packet.regs); }
    void OnCommandFailed(const char*) override {}

    std::thread::id command_thread = std::this_thread::get_id();
    AmdGpu::Regs live{};
    AmdGpu::RegDirty dirty{};
};

void Fence(Vulkan::Rasterizer&, const uint8_t*) {}

void BM_DrawPipeDraws(benchmark::State& state) {
    EmptyHost host;
    Vulkan::DrawPipeStages stages{host, *reinterpret_cast<Vulkan::Rasterizer*>(&host), 0};
    VkTest::TwoStageDraw draw;
    const bool fences = state.range(0) != 0;
    constexpr int kBatch = 4096;
    uint32_t i = 0;
    for (auto _ : state) {
        for (int n = 0; n < kBatch; ++n, ++i) {
            host.live[0xA100] = i;
            host.live[0xA300] = i;
            host.dirty.SetReg(0xA100);
            host.dirty.SetReg(0xA300);
            stages.PostDraw(draw.post);
            if (fences)
                stages.RunInOrder(&Fence, &i, sizeof(i), 0);
        }
        stages.DrainDrawPipe(Vulkan::kDrainDraw);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_DrawPipeDraws)->Arg(0)->Arg(1)->ArgNames({"fences"})->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
