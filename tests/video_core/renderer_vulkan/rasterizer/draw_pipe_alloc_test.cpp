// After warm-up, a draw through the draw pipe makes no heap allocation on either thread: the global allocator is
// replaced by a counting one for this program.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <thread>

#include <gtest/gtest.h>

#include "shader_recompiler/info.h"
#include "tests/support/counted_allocation.h"
#include "tests/support/two_stage_draw.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_pipe.h"

namespace {
// Off during warm-up, so first-use allocations go uncounted. Atomic because both the posting and
// the recording thread can allocate.
std::atomic<bool> counting{false};
std::atomic<uint64_t> allocations{0};
}  // namespace

// Outside the unnamed namespace, so it has external linkage and other translation units can call
// it.
void NoteAllocation() {
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
}

namespace Vulkan {
namespace {

class QuietHost : public DrawPipeHost {
public:
    bool OnCommandThread() const override { return std::this_thread::get_id() == command_thread; }
    const AmdGpu::Regs& LiveRegs() const override { return live; }
    AmdGpu::RegDirty& LiveDirty() override { return dirty; }
    std::array<uint32_t, 9> LiveExtents() const override { return {}; }
    void CollectRingBindings(const Shader::Info&, const PreparedDraw*, RingBindingList& out) override {
        out.push_back({0, 64, 0, 0x1000});
    }
    void RecordPacket(const DrawPacketView& packet) override {
        // Runs on the recording thread. The register part adds i for draw i, so the 64 warm-up
        // draws add 2016.
        sum += packet.ring_stages[0].info->CurrentUserData()[0] + (*packet.regs)[0xA100];
    }
    void OnCommandFailed(const char*) override {}

    // Whichever thread constructs the host counts as the command thread; a drain from another
    // returns at once.
    std::thread::id command_thread = std::this_thread::get_id();
    AmdGpu::Regs live{};
    AmdGpu::RegDirty dirty{};
    uint64_t sum = 0;
};

void Fence(Rasterizer&, const uint8_t*) {}

TEST(DrawPipeAllocations, NonePerDrawAfterWarmUp) {
    QuietHost host;
    DrawPipeStages stages{host, *reinterpret_cast<Rasterizer*>(&host), 0};
    VkTest::TwoStageDraw draw;
    const auto run = [&](uint32_t draws) {
        for (uint32_t i = 0; i < draws; ++i) {
            host.live[0xA100] = i;
            // Without this mark the replayed register copy would keep the previous draw's value.
            host.dirty.SetReg(0xA100);
            draw.user_data[0] = i;
            stages.PostDraw(draw.post);
            const uint32_t value = i;
            stages.RunInOrder(&Fence, &value, sizeof(value), 0);
        }
        // Draining inside run keeps warm-up packets out of the counted stretch and finishes the
        // counted ones before counting stops.
        stages.DrainDrawPipe(kDrainDraw);
    };
    run(64);
    counting.store(true);
    run(10000);
    counting.store(false);
    EXPECT_EQ(allocations.load(), 0u);
    // Zero allocations would also hold if no draw were recorded; a nonzero sum rules that out.
    EXPECT_NE(host.sum, 0u);
}

}  // namespace
}  // namespace Vulkan
