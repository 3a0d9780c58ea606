// The texture-binding helper's fork and join, and the constant ring's positions and retirement marks.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/rasterizer/vk_constant_ring.h"
#include "video_core/renderer_vulkan/rasterizer/vk_texture_binding_helper.h"

namespace Vulkan {
namespace {

struct Task {
    BindHelper* helper = nullptr;
    int runs = 0;
    bool on_helper = false;
    static void Run(void* argument) {
        auto& task = *static_cast<Task*>(argument);
        task.on_helper = BindHelper::on_helper;
        task.helper->Join();  // the copy engine's hook on the helper itself returns at once
        ++task.runs;
    }
};

// Each fork runs once on the helper and its results are visible after the join, whether the helper was spinning
// or asleep; a join with nothing forked returns at once.
TEST(BindHelper, ForkAndJoin) {
    BindHelper helper{true};
    ASSERT_TRUE(helper.Enabled());
    helper.Join();
    Task task{&helper};
    for (int i = 0; i < 200; ++i) {
        if (i % 50 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // past the spin: the helper sleeps
        helper.Fork(&Task::Run, &task);
        helper.Join();
        ASSERT_EQ(task.runs, i + 1);
        EXPECT_FALSE(helper.ForkBusy());
    }
    EXPECT_TRUE(task.on_helper);
    BindHelper::JoinHook(&helper);
}

TEST(BindHelper, DestroyedWhileAsleepOrNeverStarted) {
    {
        BindHelper helper{true};
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    BindHelper off{false};
    EXPECT_FALSE(off.Enabled());
    off.Join();
}

TEST(ConstantRingState, RetirementMarks) {
    ConstantRingState ring;
    ring.MarkRetired(0, 1);  // the head the ring starts at: nothing
    EXPECT_EQ(ring.MarksQueued(), 0u);
    // Heads seen within one tick give one mark, pushed when the tick moves on.
    ring.MarkRetired(100, 1);
    ring.MarkRetired(200, 1);
    ring.MarkRetired(200, 1);
    EXPECT_EQ(ring.MarksQueued(), 0u);
    ring.MarkRetired(300, 2);
    EXPECT_EQ(ring.MarksQueued(), 1u);
    ring.MarkRetired(400, 2);
    EXPECT_EQ(ring.MarksQueued(), 1u);

    // A full queue drops the mark without overwriting any.
    ConstantRingState full;
    for (uint64_t i = 1; i <= kRingMarks + 10; ++i)
        full.MarkRetired(i * 64, i);
    EXPECT_EQ(full.MarksQueued(), kRingMarks);
}

// Allocation aligns, moves to the next lap when the bytes do not fit before the end, and past the first lap waits
// for the marks whose tick the GPU has completed.
TEST(ConstantRingState, AllocationWrapsAndWaitsForTheTail) {
    ConstantRingState ring;
    const auto no_gpu = [](bool) { return uint64_t{0}; };
    EXPECT_EQ(ring.Allocate(10, 256, no_gpu), 0u);
    EXPECT_EQ(ring.Allocate(10, 256, no_gpu), 256u);
    EXPECT_EQ(ring.Allocate(kConstantRingBytes - 1024, 256, no_gpu), 512u);
    ring.MarkRetired(ring.Head(), 1);
    ring.MarkRetired(ring.Head() + 1, 2);  // pushes {head, 1}
    // Does not fit before the end: the next lap, which needs the tail moved.
    EXPECT_FALSE(ring.Allocate(4096, 256, no_gpu).has_value());
    uint32_t refreshes = 0;
    const auto gpu_done = [&](bool refresh) {
        refreshes += refresh;
        return uint64_t{1};
    };
    EXPECT_EQ(ring.Allocate(4096, 256, gpu_done), kConstantRingBytes);
    EXPECT_EQ(refreshes, 1u);
    EXPECT_EQ(ring.Tail(), kConstantRingBytes - 512);
    EXPECT_FALSE(ring.Allocate(0, 256, gpu_done).has_value());
}

}  // namespace
}  // namespace Vulkan
