// The command processor's thread, submission, host commands and the GPU-idle interrupt.
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "tests/video_core/amdgpu/cp_test_support.h"

namespace {

using namespace cp_test;
using AmdGpu::Liverpool;
using Platform::InterruptId;

struct SubmitRecorder : Vulkan::Rasterizer {
    std::atomic<int> on_submit{0};
    std::atomic<int> flushes{0};
    void OnSubmit() override { on_submit.fetch_add(1); }
    uint64_t Flush() override {
        flushes.fetch_add(1);
        return 0;
    }
};

TEST(CommandProcessorThread, SubmitDoneAloneFlushesAndSignalsIdle) {
    IrqCounter idle(InterruptId::GpuIdle);
    SubmitRecorder rasterizer;  // outlives the command processor
    Liverpool liverpool;
    liverpool.SendCommand<true>([&] { liverpool.rasterizer = &rasterizer; });
    const int before = idle.count.load();
    liverpool.SubmitDone();
    ASSERT_TRUE(WaitFor([&] { return rasterizer.flushes.load() == 1; }));
    EXPECT_EQ(rasterizer.on_submit.load(), 1);
    ASSERT_TRUE(WaitFor([&] { return idle.count.load() > before; }));
    EXPECT_TRUE(liverpool.IsGpuIdle());
}

TEST(CommandProcessorThread, HostCommandsRunInOrderOnTheCommandThread) {
    Liverpool liverpool;
    EXPECT_FALSE(liverpool.IsCommandThread());
    std::vector<int> order;
    bool on_thread = false;
    bool nested_ran_inline = false;
    for (int i = 0; i < 5; ++i) {
        liverpool.SendCommand([&order, i] { order.push_back(i); });
    }
    liverpool.SendCommand<true>([&] {
        on_thread = liverpool.IsCommandThread();
        // A waiting command posted from the command thread itself would wait for itself: it runs at once.
        liverpool.SendCommand<true>([&] { nested_ran_inline = true; });
        order.push_back(5);
    });
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(on_thread);
    EXPECT_TRUE(nested_ran_inline);
}

TEST(CommandProcessorThread, GraphicsSubmissionRunsAndRetires) {
    IrqCounter idle(InterruptId::GpuIdle);
    Liverpool liverpool;
    Stream dcb;
    dcb.Packet(PM4ItOpcode::SetContextReg, {0x100, 0x11, 0x22}).Packet(PM4ItOpcode::SetUconfigReg, {0x24C, 7});
    liverpool.SubmitGfx(dcb.Span(), {});
    ASSERT_TRUE(WaitIdle(liverpool));
    liverpool.SendCommand<true>([] {});
    EXPECT_EQ(liverpool.regs[0xA100], 0x11u);
    EXPECT_EQ(liverpool.regs[0xA101], 0x22u);
    EXPECT_EQ(liverpool.regs[0xC24C], 7u);
    EXPECT_TRUE(WaitFor([&] { return idle.count.load() >= 1; }));
}

// Submissions of one queue run strictly in order, and a task that waits keeps the head of its queue.
TEST(CommandProcessorThread, GraphicsSubmissionsRunInOrderBehindAWait) {
    Liverpool liverpool;
    alignas(8) std::uint32_t label = 0;
    alignas(8) std::uint32_t out = 0;
    Stream wait;
    // WaitRegMem: memory, equal, until label == 1.
    wait.Packet(PM4ItOpcode::WaitRegMem, {0x13, Lo(&label), Hi(&label), 1, 0xFFFFFFFF, 4});
    Stream write;
    write.Packet(PM4ItOpcode::WriteData, {0x500, Lo(&out), Hi(&out), 99});
    liverpool.SubmitGfx(wait.Span(), {});
    liverpool.SubmitGfx(write.Span(), {});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(liverpool.IsGpuIdle());
    EXPECT_EQ(__atomic_load_n(&out, __ATOMIC_RELAXED), 0u);
    __atomic_store_n(&label, 1, __ATOMIC_RELAXED);
    ASSERT_TRUE(WaitIdle(liverpool));
    EXPECT_EQ(__atomic_load_n(&out, __ATOMIC_RELAXED), 99u);
}

// A task that never finishes does not hold the destructor (ctest's timeout catches a hang), and it ends where it
// waited: the packet behind the wait never runs, not even once the condition would hold.
TEST(CommandProcessorThread, DestructionWithAWaitingTaskReturns) {
    alignas(8) std::uint32_t label = 0;
    alignas(8) std::uint32_t out = 0;
    Stream wait;  // the command buffer outlives the command processor that reads it
    wait.Packet(PM4ItOpcode::WaitRegMem, {0x13, Lo(&label), Hi(&label), 1, 0xFFFFFFFF, 4})
        .Packet(PM4ItOpcode::WriteData, {0x500, Lo(&out), Hi(&out), 7});
    {
        Liverpool liverpool;
        liverpool.SubmitGfx(wait.Span(), {});
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(liverpool.IsGpuIdle());
    }
    __atomic_store_n(&label, 1, __ATOMIC_RELAXED);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(__atomic_load_n(&out, __ATOMIC_RELAXED), 0u);
}

TEST(CommandProcessorThreadDeath, InvalidVirtualQueueStops) {
    for (const std::uint32_t vqid : {0u, 57u}) {
        EXPECT_EXIT(
            {
                Liverpool liverpool;
                liverpool.SubmitAsc(vqid, {});
            },
            testing::ExitedWithCode(23), "Assertion Failed!\nInvalid virtual ASC queue index");
    }
}

}  // namespace
