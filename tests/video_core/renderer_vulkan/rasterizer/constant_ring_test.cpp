// The constant ring on a validated device: snapshots land in the host-visible buffer at aligned offsets, and once
// a lap is used up a snapshot waits for the GPU to finish the tick that still reads the bytes it would reuse.
#include <array>
#include <cstring>
#include <numeric>

#include <gtest/gtest.h>

#include "tests/support/device_fixture.h"
#include "video_core/renderer_vulkan/device/buffer.h"
#include "video_core/renderer_vulkan/rasterizer/vk_constant_ring.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace {

using VkTest::DeviceTest;
using VkTest::HostGate;

TEST_F(DeviceTest, ConstantRingReusesBytesOnlyAfterTheirTick) {
    Vulkan::Scheduler scheduler(*instance, false);
    Vulkan::ConstantRing ring(*instance, scheduler);
    HostGate gate(instance->GetDevice());
    std::array<uint32_t, 64> words{};
    std::iota(words.begin(), words.end(), 1u);

    const auto first = ring.Push(words.data(), sizeof(words), 256);
    ASSERT_EQ(first, 0u);
    EXPECT_EQ(ring.Push(words.data(), 4, 256), 256u);
    EXPECT_EQ(std::memcmp(ring.GetBuffer().MappedSpan().data(), words.data(), sizeof(words)), 0);

    // The rest of the lap in large snapshots, all read by the tick the gate holds.
    const std::vector<uint8_t> large(Vulkan::kConstantRingBytes / 4, 0xAB);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(ring.Push(large.data(), large.size(), 256).has_value());
    ring.MarkRetired(ring.Head());
    Vulkan::SubmitInfo held{};
    held.AddWait(gate.Handle(), 1);
    scheduler.Flush(held);
    ring.MarkRetired(ring.Head() + 1);  // a packet of the next tick pushes the mark of the held one

    EXPECT_FALSE(ring.Push(large.data(), large.size(), 256).has_value());
    gate.Open(1);
    scheduler.GetMasterSemaphore()->Wait(scheduler.CurrentTick() - 1);
    const auto reused = ring.Push(large.data(), large.size(), 256);
    ASSERT_TRUE(reused.has_value());
    EXPECT_EQ(*reused, 0u);
    scheduler.Finish();
}

}  // namespace
