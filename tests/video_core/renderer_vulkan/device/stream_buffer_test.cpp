// The stream ring on a validated device: front-to-back reservations, watches per tick, and waits after a wrap
// only for the previous-lap ticks that a request overlaps.
#include <array>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "device_fixture.h"
#include "video_core/renderer_vulkan/device/stream_buffer.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"

namespace {

using VideoCore::MemoryType;
using VideoCore::StreamBuffer;
using VkTest::DeviceTest;
using VkTest::HostGate;

constexpr uint64_t KiB = 1024;

// Submits the current tick so that it completes only once `gate` opens.
void FlushHeld(Vulkan::Scheduler& scheduler, HostGate& gate) {
    Vulkan::SubmitInfo info{};
    info.AddWait(gate.Handle(), 1);
    scheduler.Flush(info);
}

TEST_F(DeviceTest, StreamWrapWaitsOnlyForWhatOverlaps) {
    Vulkan::Scheduler scheduler(*instance, false);
    StreamBuffer ring(*instance, scheduler, MemoryType::HostCached, 1024 * KiB);
    HostGate first(instance->GetDevice());
    HostGate second(instance->GetDevice());

    EXPECT_EQ(ring.Reserve(400 * KiB, 0, false), 0u);  // tick 1: [0, 400K)
    FlushHeld(scheduler, first);
    EXPECT_EQ(ring.Reserve(400 * KiB, 0, false), 400 * KiB);  // tick 2: [400K, 800K)
    FlushHeld(scheduler, second);

    // Tick 3 does not fit at the end: the ring wraps, and the request needs tick 1, which is still running.
    EXPECT_FALSE(ring.Reserve(300 * KiB, 0, false).has_value());
    EXPECT_TRUE(ring.Wrapped()) << "the wrap stays done after a refused request";
    EXPECT_EQ(ring.Offset(), 0u);

    // With tick 1 done, a request inside tick 1's bytes is served while tick 2 is still running.
    first.Open(1);
    scheduler.GetMasterSemaphore()->Wait(1);
    EXPECT_EQ(ring.Reserve(300 * KiB, 0, false), 0u);
    EXPECT_FALSE(scheduler.IsFree(2));
    // A request reaching into tick 2's bytes has to wait for it.
    EXPECT_FALSE(ring.Reserve(200 * KiB, 0, false).has_value());
    second.Open(1);
    scheduler.GetMasterSemaphore()->Wait(2);
    EXPECT_EQ(ring.Reserve(200 * KiB, 0, false), 300 * KiB);
    // Beyond the previous lap's last watch nothing more is waited for.
    EXPECT_EQ(ring.Reserve(500 * KiB, 0, false), 500 * KiB);
    scheduler.Finish();
}

TEST_F(DeviceTest, StreamCommitsOfOneTickShareAWatchAndSizesAreBounded) {
    Vulkan::Scheduler scheduler(*instance, true);
    StreamBuffer ring(*instance, scheduler, MemoryType::HostCached, 64 * KiB);
    struct Case {
        uint64_t size;
        uint64_t alignment;
        bool served;
        uint64_t offset;
    };
    const Case cases[] = {
        {10, 0, true, 0},             // exactly 10 bytes at the current offset on coherent memory
        {10, 0, true, 10},            // same tick: the watch is extended, not added
        {6, 48, true, 48},            // alignment by remainder: 48 is not a power of two
        {64 * KiB + 1, 0, false, 0},  // more than the whole buffer
        {64 * KiB, 0, true, 0},       // the whole buffer, after a wrap
    };
    for (const Case& c : cases) {
        const auto [pointer, at] = ring.Map(c.size, c.alignment);
        EXPECT_EQ(pointer != nullptr, c.served) << c.size;
        if (!c.served)
            continue;
        EXPECT_EQ(at, c.offset) << c.size;
        ring.Commit();
        EXPECT_EQ(ring.WatchCount(), 1u) << "commits of one tick share one watch";
    }
    scheduler.Finish();
}

TEST_F(DeviceTest, StreamCopiesReachTheGpu) {
    Vulkan::Scheduler scheduler(*instance, true);
    StreamBuffer ring(*instance, scheduler, MemoryType::Stream, 256 * KiB);
    VkTest::HostBuffer readback(*instance, 4096);
    std::vector<uint32_t> words(1024);
    std::iota(words.begin(), words.end(), 0xC0DE0000u);
    for (int lap = 0; lap < 3; ++lap) {
        for (uint64_t i = 0; i < 60; ++i) {
            const uint64_t at = ring.Copy(words.data(), 4096, 256);
            EXPECT_EQ(at % 256, 0u);
            scheduler.Record([src = ring.Handle(), dst = readback.Handle(), at](vk::CommandBuffer cmdbuf) {
                // Every copy writes the same read-back bytes: each waits for the one before it.
                using Stage = vk::PipelineStageFlagBits2;
                using Access = vk::AccessFlagBits2;
                const vk::MemoryBarrier2 barrier{Stage::eCopy, Access::eTransferWrite, Stage::eCopy,
                                                 Access::eTransferWrite};
                const vk::DependencyInfo dependency{{}, 1, &barrier};
                cmdbuf.pipelineBarrier2(dependency);
                const vk::BufferCopy region{at, 0, 4096};
                cmdbuf.copyBuffer(src, dst, 1, &region);
            });
            if (i % 7 == 0)
                scheduler.Flush();
        }
    }
    scheduler.Finish();
    EXPECT_TRUE(ring.Wrapped());
    for (uint64_t i = 0; i < words.size(); ++i)
        ASSERT_EQ(readback.Word(i), words[i]) << i;
}

}  // namespace
