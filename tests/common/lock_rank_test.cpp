// The lock-order checker, compiled in: the tracker's walks take region-manager, page-manager and runtime-memory
// locks in order, after any of the texture cache's; taking one against the order stops the process and names both
// locks.
#include <gtest/gtest.h>

#include "common/lock_rank.h"
#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/buffer_cache/memory_tracker.h"
#include "video_core/page_manager.h"

static_assert(ZELTOR_LOCK_RANKS, "these tests need the checker compiled in");

namespace {

using Common::LockRank::Rank;
// Guest addresses with nothing mapped: the protection calls reach the runtime and change nothing.
constexpr uint64_t kBase = 0x30'0000'0000;
constexpr uint64_t kRegion = VideoCore::MemoryTracker::kRegionBytes;

class LockOrder : public ::testing::Test {
protected:
    void SetUp() override { rasterizer.MapMemory(kBase, 8 * kRegion); }
    Vulkan::Rasterizer rasterizer;
    VideoCore::PageManager manager{&rasterizer};
    VideoCore::MemoryTracker tracker{&manager};
};

TEST_F(LockOrder, TrackerWalksTakeLocksInOrder) {
    tracker.ForEachUploadRange(kBase + 0x1000, 3 * kRegion, true, [](uint64_t, uint64_t) {}, [] {});
    tracker.MarkRegionAsCpuModified(kBase, 2 * kRegion);
    tracker.ForEachUploadRange(kBase, 3 * kRegion, false, [](uint64_t, uint64_t) {}, [] {});
    tracker.ExtendWriteFault(kBase, 64 * 4096);
    tracker.UnmarkRegionAsGpuModified(kBase, 3 * kRegion);
    for (uint32_t count : Common::LockRank::held) EXPECT_EQ(count, 0u);
}

using LockOrderDeathTest = LockOrder;

TEST_F(LockOrderDeathTest, ALockAgainstTheOrderStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tracker.ForEachUploadRange(kBase, kRegion, false, [](uint64_t, uint64_t) {}, [] {});
    EXPECT_EXIT(
        {
            Common::LockRank::Scope runtime(Common::LockRank::RuntimeMemory);
            tracker.MarkRegionAsCpuModified(kBase, 4096);
        },
        ::testing::ExitedWithCode(23), "taking a region manager lock while holding a runtime memory lock");
    const auto watch = [&] { manager.UpdatePageWatchers<true, false>(kBase, 4096); };
    EXPECT_EXIT(
        {
            Common::LockRank::Scope runtime(Common::LockRank::RuntimeMemory);
            watch();
        },
        ::testing::ExitedWithCode(23), "taking a page manager region lock while holding a runtime memory lock");
    EXPECT_EXIT(
        {
            Common::LockRank::Scope region(Common::LockRank::PageManagerRegion);
            tracker.ExtendWriteFault(kBase, 4096);
        },
        ::testing::ExitedWithCode(23), "taking a region manager lock while holding a page manager region lock");
}

// The texture cache's locks come before the buffer cache's and the page manager's: its lock, then its readback,
// download and backing-write locks, then the slot lock.
TEST_F(LockOrderDeathTest, TextureCacheLocksComeFirst) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    {
        Common::LockRank::Scope cache(Common::LockRank::TextureCache);
        Common::LockRank::Scope readback(Common::LockRank::TextureReadback);
        Common::LockRank::Scope download(Common::LockRank::TextureDownload);
        Common::LockRank::Scope backing(Common::LockRank::TextureBackingWrites);
        tracker.MarkRegionAsCpuModified(kBase, 4096);
    }
    EXPECT_EXIT(
        {
            Common::LockRank::Scope readback(Common::LockRank::TextureReadback);
            Common::LockRank::Scope cache(Common::LockRank::TextureCache);
        },
        ::testing::ExitedWithCode(23), "taking a texture cache lock while holding a texture readback lock");
    EXPECT_EXIT(
        {
            Common::LockRank::Scope region(Common::LockRank::PageManagerRegion);
            Common::LockRank::Scope cache(Common::LockRank::TextureCache);
        },
        ::testing::ExitedWithCode(23), "taking a texture cache lock while holding a page manager region lock");
}

}  // namespace
