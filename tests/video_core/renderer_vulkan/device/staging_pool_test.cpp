// The staging buffer pool: ring blocks and whole buffers per memory type, reused by tick and never waited for,
// and trimmed by idle frames.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "common/switches.h"
#include "device_fixture.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/renderer_vulkan/device/vk_staging_buffer_pool.h"

namespace {

using Vulkan::StagingBufferPool;
using VideoCore::MemoryType;
using VkTest::DeviceTest;

constexpr uint64_t KiB = 1024;
constexpr uint64_t MiB = 1024 * KiB;

TEST(StagingPoolSizes, WholeBuffersAreRoundedToAQuarterOfTheirPowerOfTwo) {
    struct Case {
        uint64_t size;
        uint64_t rounded;
        uint64_t reuse_limit;
    };
    constexpr Case cases[] = {
        {0, 0, 0},
        {100 * KiB, 128 * KiB, 128 * KiB},
        {17 * MiB, 20 * MiB, 17 * MiB + 17 * MiB / 4},
        {20 * MiB, 20 * MiB, 25 * MiB},
        {16 * MiB + 1, 20 * MiB, 20 * MiB + 1},
        {8 * MiB + 1, 10 * MiB, 10 * MiB + 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StagingBufferPool::LargeRoundedSize(c.size), c.rounded) << c.size;
        EXPECT_EQ(StagingBufferPool::LargeReuseLimit(c.size), c.reuse_limit) << c.size;
    }
}

TEST(StagingPoolSizes, KeepCountsAreWholeBlocksOfTheMegabyteSetting) {
    struct Case {
        const char* text;
        uint64_t blocks;
    };
    constexpr Case cases[] = {{nullptr, 32}, {"100", 6}, {"15", 0}, {"16", 1}, {"abc", 0}, {"", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(StagingBufferPool::KeepBlocks(c.text, 32), c.blocks) << (c.text ? c.text : "unset");
}

TEST_F(DeviceTest, StagingRequestsChooseRingOrWholeBuffer) {
    Vulkan::Scheduler scheduler(*instance, true);
    StagingBufferPool pool(*instance, scheduler);
    ASSERT_EQ(pool.GetRing(MemoryType::HostUncached).blocks.size(), 8u);
    struct Case {
        uint64_t size;
        bool hold;
        uint64_t buffer_size;  // 16 MiB for a ring block
    };
    const Case cases[] = {
        {16 * MiB, false, 16 * MiB},
        {16 * MiB + 1, false, 20 * MiB},
        {100 * KiB, true, 128 * KiB},
        {17 * MiB, false, 20 * MiB},
    };
    for (const Case& c : cases) {
        const auto ref = pool.Request(c.size, MemoryType::HostCached, 0, c.hold);
        ASSERT_NE(ref.buffer, nullptr);
        EXPECT_EQ(ref.buffer->SizeBytes(), c.buffer_size) << c.size;
        EXPECT_EQ(ref.size, c.size);
        EXPECT_NE(ref.mapped, nullptr);
        if (c.hold)
            pool.FreeDeferred(ref);
    }
    scheduler.Finish();
}

TEST_F(DeviceTest, StagingPoolReusesBlocksAndBuffersByTick) {
    Vulkan::Scheduler scheduler(*instance, true);
    StagingBufferPool pool(*instance, scheduler);

    // Ring blocks: a request that does not fit while the block's tick is running takes a new block.
    const auto a = pool.Request(10 * MiB, MemoryType::DeviceLocal);
    const auto b = pool.Request(10 * MiB, MemoryType::DeviceLocal);
    EXPECT_NE(a.buffer, b.buffer);
    EXPECT_EQ(a.mapped, nullptr);
    EXPECT_EQ(pool.GetRing(MemoryType::DeviceLocal).blocks.size(), 2u);

    // Whole buffers: not reused while their tick runs, or while held.
    const auto big = pool.Request(20 * MiB, MemoryType::HostCached);
    const auto other = pool.Request(16 * MiB + 1, MemoryType::HostCached);
    EXPECT_NE(big.buffer, other.buffer);
    const auto held = pool.Request(16 * MiB + 1, MemoryType::HostCached, 0, true);
    EXPECT_EQ(pool.GetLarge(MemoryType::HostCached).size(), 3u);

    scheduler.Finish();
    // Once the GPU is done: device-local requests look at block 0 first and find it free again.
    const auto c = pool.Request(10 * MiB, MemoryType::DeviceLocal);
    EXPECT_EQ(c.buffer, a.buffer);
    EXPECT_EQ(pool.GetRing(MemoryType::DeviceLocal).blocks.size(), 2u);
    // The earlier of two equal buffers is reused; the held one is not.
    const auto again = pool.Request(16 * MiB + 1, MemoryType::HostCached);
    EXPECT_EQ(again.buffer, big.buffer);
    const auto next = pool.Request(16 * MiB + 1, MemoryType::HostCached);
    EXPECT_EQ(next.buffer, other.buffer);
    // A held request of 8 MiB + 1 never takes a 20 MiB buffer: beyond its reuse limit.
    const auto small_held = pool.Request(8 * MiB + 1, MemoryType::HostCached, 0, true);
    EXPECT_EQ(small_held.buffer->SizeBytes(), 10 * MiB);
    EXPECT_EQ(pool.GetLarge(MemoryType::HostCached).size(), 4u);

    // Held buffers survive any amount of idle frames; the others go after 3000 frames.
    for (int frame = 0; frame < 3000; ++frame)
        pool.TickFrame();
    scheduler.Finish();
    pool.TickFrame();
    const auto& remaining = pool.GetLarge(MemoryType::HostCached);
    ASSERT_EQ(remaining.size(), 2u);
    EXPECT_EQ(remaining[0].buffer.get(), held.buffer);
    EXPECT_EQ(remaining[1].buffer.get(), small_held.buffer);
    pool.FreeDeferred(held);
    pool.FreeDeferred(small_held);
    EXPECT_DEATH(pool.FreeDeferred(held), "FreeDeferred on an allocation that is not held");
    scheduler.Finish();
}

TEST_F(DeviceTest, StagingMemoryOfOtherTypesIsRefused) {
    Vulkan::Scheduler scheduler(*instance, false);
    StagingBufferPool pool(*instance, scheduler);
    for (const MemoryType type : {MemoryType::Stream, MemoryType::Sparse, static_cast<MemoryType>(7)}) {
        EXPECT_EXIT(pool.Request(4096, type), ::testing::ExitedWithCode(23),
                    "Staging memory of type " + std::to_string(static_cast<uint32_t>(type)) + " requested");
    }
    scheduler.Finish();
}

TEST_F(DeviceTest, StagingRingsKeepTheirFloorOfBlocks) {
    struct Case {
        const char* keep_mb;
        uint64_t host_blocks_left;
    };
    const Case cases[] = {{"100", 6}, {"15", 0}, {nullptr, 8}};
    for (const Case& c : cases) {
        if (c.keep_mb != nullptr)
            setenv("ZELTOR_STAGING_KEEP_MB", c.keep_mb, 1);
        else
            unsetenv("ZELTOR_STAGING_KEEP_MB");
        Common::RereadSwitches();
        Vulkan::Scheduler scheduler(*instance, false);
        StagingBufferPool pool(*instance, scheduler);
        for (int frame = 0; frame < 2999; ++frame)
            pool.TickFrame();
        EXPECT_EQ(pool.GetRing(MemoryType::HostUncached).blocks.size(), 8u) << "not idle for 3000 frames yet";
        pool.TickFrame();
        EXPECT_EQ(pool.GetRing(MemoryType::HostUncached).blocks.size(), c.host_blocks_left)
            << (c.keep_mb ? c.keep_mb : "unset");
    }
    unsetenv("ZELTOR_STAGING_KEEP_MB");
    Common::RereadSwitches();
}

}  // namespace
