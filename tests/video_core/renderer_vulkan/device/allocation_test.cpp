// Recording a command in steady state allocates nothing on the heap: commands and their arrays are built in place
// in reused record chunks. Counted with a hook on the global allocation functions of this test program.
#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "device_fixture.h"
#include "tests/support/counted_allocation.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace {
thread_local bool counting = false;
thread_local uint64_t allocations = 0;
}  // namespace

void NoteAllocation() {
    if (counting)
        ++allocations;
}

namespace {

using VkTest::DeviceTest;

// One frame's worth of small commands: state-like commands, arrays copied with RecordData, and kicks.
void RecordFrame(Vulkan::Scheduler& scheduler, vk::Buffer buffer, uint32_t frame) {
    for (uint32_t i = 0; i < 2000; ++i) {
        const std::array<uint64_t, 4> offsets{i, i + 1, i + 2, frame};
        const auto copy = scheduler.RecordData(std::span<const uint64_t>(offsets));
        scheduler.Record([copy, sum = uint64_t{0}](vk::CommandBuffer) mutable {
            for (const uint64_t value : copy)
                sum += value;
        });
        scheduler.Record([buffer, i, frame](vk::CommandBuffer cmdbuf) {
            cmdbuf.fillBuffer(buffer, (i % 16) * 4, 4, frame);
        });
        scheduler.KickRecording(false);
    }
}

TEST_F(DeviceTest, RecordingAllocatesNothingPerCommandInSteadyState) {
    VkTest::HostBuffer buffer(*instance, 64);
    Vulkan::Scheduler scheduler(*instance, true);
    ASSERT_TRUE(scheduler.IsRecorderRunning());
    // Warm up: the chunks a frame needs are created once and then reused.
    for (uint32_t frame = 0; frame < 3; ++frame) {
        RecordFrame(scheduler, buffer.Handle(), frame);
        scheduler.Finish();
    }
    uint64_t counted = 0;
    for (uint32_t frame = 3; frame < 8; ++frame) {
        allocations = 0;
        counting = true;
        RecordFrame(scheduler, buffer.Handle(), frame);
        counting = false;
        counted += allocations;
        scheduler.Finish();
    }
    EXPECT_EQ(counted, 0u) << "heap allocations over 20000 recorded commands";
    EXPECT_EQ(buffer.Word(0), 7u);
}

}  // namespace
