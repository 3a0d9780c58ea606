// The memory tracker against a per-page model of CPU- and GPU-modified pages and the watchers they imply, and the
// upload walk's locking, hot pages and fault windows. Run once per readbacks mode and once with hot pages on.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <random>
#include <vector>

#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "tests/video_core/recording_page_impl.h"
#include "video_core/buffer_cache/memory_tracker.h"

namespace {

using VideoCore::MemoryTracker;
using VideoCore::RegionManager;
using VideoCore::Testing::RecordingImpl;
constexpr uint64_t kPage = 4096;
constexpr uint64_t kRegion = MemoryTracker::kRegionBytes;
constexpr uint64_t kBase = 0x20'0000'0000;

// The query is installed as a plain function pointer and can't capture a fixture member, so the
// mask is at file level and SetUp resets it for each test.
std::atomic<uint64_t> disabled_mask{0};
uint64_t DisabledMask() {
    return disabled_mask.load();
}

// Stands in for the tracker's clock, so a test moves time by assignment instead of sleeping.
int64_t fake_now = 0;
int64_t FakeClock() {
    return fake_now;
}

using Runs = std::vector<std::pair<uint64_t, uint64_t>>;

class Tracker : public ::testing::Test {
protected:
    void SetUp() override {
        Common::GuestMemory::SetDisabledOptimizationsQuery(DisabledMask);
        disabled_mask = 0;
        rasterizer.MapMemory(kBase, 16 * kRegion);
        auto owned = std::make_unique<RecordingImpl>();
        // The page manager owns the recorder; this raw pointer is for inspection and is valid only
        // while the manager lives.
        impl = owned.get();
        manager = std::make_unique<VideoCore::PageManager>(&rasterizer, std::move(owned));
        tracker = std::make_unique<MemoryTracker>(manager.get());
    }
    void TearDown() override {
        // The query and the clock are global to the process, so both are put back or the next test
        // would run with this one's settings.
        Common::GuestMemory::SetDisabledOptimizationsQuery(nullptr);
        RegionManager::clock = saved_clock;
    }

    // The walk's range calls, in order.
    Runs Upload(uint64_t addr, uint64_t size, bool is_written = false) {
        Runs runs;
        int uploads = 0;
        tracker->ForEachUploadRange(
            addr, size, is_written, [&](uint64_t a, uint64_t s) { runs.emplace_back(a, s); }, [&] { ++uploads; });
        // The closing callback must run exactly once per walk, even when no range was reported.
        EXPECT_EQ(uploads, 1);
        return runs;
    }
    VideoCore::PageState State(uint64_t addr) const { return impl->State(addr); }

    Vulkan::Rasterizer rasterizer;
    RecordingImpl* impl = nullptr;
    std::unique_ptr<VideoCore::PageManager> manager;
    std::unique_ptr<MemoryTracker> tracker;
    int64_t (*saved_clock)() = RegionManager::clock;
};

// Per page: modified by the processor or the GPU; a region's pages start CPU-modified when the region appears.
struct PageModel {
    bool cpu = true;
    bool gpu = false;
};

TEST_F(Tracker, MatchesAPerPageModel) {
    if (RegionManager::HotPagesEnabled()) GTEST_SKIP() << "hot pages change what an upload takes";
    const bool mode2 = RegionManager::ReadProtectsGpuWrites();
    std::map<uint64_t, PageModel> model;  // by page address; regions exist once any of their pages is here
    // Addresses start within the first three regions and sizes stay below one and a half, so a
    // range ends before 4.5 regions and eight entries are enough.
    std::vector<bool> region_exists(8, false);
    const auto each_page = [&](uint64_t addr, uint64_t size, bool create, auto&& fn) {
        // Rounding down means an empty range at an unaligned address still visits one page: for
        // page + 0x10 with size 0, page is below the end. An aligned empty range visits none.
        for (uint64_t page = addr & ~(kPage - 1); page < addr + size; page += kPage) {
            const uint64_t region = (page - kBase) / kRegion;
            if (!region_exists[region]) {
                // Only uploads create regions. The other operations can skip an absent one,
                // because its pages will start CPU-modified and not GPU-modified anyway.
                if (!create) continue;
                region_exists[region] = true;
                for (uint64_t p = kBase + region * kRegion; p < kBase + (region + 1) * kRegion; p += kPage)
                    model[p] = PageModel{};
            }
            fn(page, model[page]);
        }
    };

    // A fixed seed repeats the same sequence, so a reported step number can be reproduced.
    std::mt19937_64 rng(77);
    for (int step = 0; step < 3000; ++step) {
        const uint64_t addr = kBase + rng() % (3 * kRegion);
        // One size in five is between half a region and one and a half, to cross region ends; the
        // rest stay under 40 pages.
        const uint64_t size = rng() % 5 == 0 ? rng() % kRegion + kRegion / 2 : rng() % (40 * kPage);
        const int op = int(rng() % 6);
        if (op <= 1) {
            const bool written = op == 1;
            // Expected runs: CPU-modified pages of the range, cut at region ends.
            Runs want;
            each_page(addr, size, true, [&](uint64_t page, PageModel& m) {
                if (m.cpu) {
                    if (!want.empty() && want.back().first + want.back().second == page && page % kRegion != 0)
                        want.back().second += kPage;
                    else
                        want.emplace_back(page, kPage);
                }
                m.cpu = false;
                // An empty upload can visit a page, as above, but must not mark it GPU-modified.
                if (written && size) m.gpu = true;
            });
            ASSERT_EQ(Upload(addr, size, written), want) << "step " << step;
        } else if (op == 2) {
            tracker->MarkRegionAsCpuModified(addr, size);
            each_page(addr, size, false, [](uint64_t, PageModel& m) { m.cpu = true; });
        } else if (op == 3) {
            tracker->MarkRegionAsCpuModifiedNoReadback(addr, size);
            each_page(addr, size, false, [](uint64_t, PageModel& m) {
                m.cpu = true;
                m.gpu = false;
            });
        } else if (op == 4) {
            tracker->UnmarkRegionAsGpuModified(addr, size);
            each_page(addr, size, false, [](uint64_t, PageModel& m) { m.gpu = false; });
        } else {
            tracker->ExtendWriteFault(addr, size);
            each_page(addr, size, false, [](uint64_t, PageModel& m) {
                if (!m.gpu) m.cpu = true;
            });
        }
        // The full comparison is slow, so it runs at every 50th step and at each of the last ten.
        if (step % 50 != 0 && step < 2990) continue;
        for (const auto& [page, m] : model) {
            const RegionManager* region = tracker->GetRegion(page >> MemoryTracker::kRegionBits);
            ASSERT_NE(region, nullptr);
            const size_t bit = (page % kRegion) / kPage;
            ASSERT_EQ(region->cpu_modified.Test(bit), m.cpu) << std::hex << page << " step " << std::dec << step;
            ASSERT_EQ(region->gpu_modified.Test(bit), m.gpu) << std::hex << page;
            const VideoCore::PageState s = State(page);
            // Watchers follow from the bits: a page is write-watched exactly while it is not
            // CPU-modified, and read-watched only when it is GPU-modified in the mode that
            // protects reads.
            ASSERT_EQ(s.write_watchers, m.cpu ? 0 : 1) << std::hex << page;
            ASSERT_EQ(s.read_watchers, mode2 && m.gpu ? 1 : 0) << std::hex << page;
        }
    }
}

TEST_F(Tracker, PageLifeAndQueries) {
    const uint64_t page = kBase + 5 * kPage;
    EXPECT_EQ(tracker->GetRegion(kBase >> MemoryTracker::kRegionBits), nullptr);
    // A mere query creates the region, with its pages CPU-modified.
    EXPECT_TRUE(tracker->IsRegionCpuModified(page, kPage));
    EXPECT_NE(tracker->GetRegion(kBase >> MemoryTracker::kRegionBits), nullptr);
    EXPECT_EQ(Upload(page, kPage), (Runs{{page, kPage}}));
    EXPECT_FALSE(tracker->IsRegionCpuModified(page, kPage));
    EXPECT_EQ(State(page).write_watchers, 1);
    // Drains the recorded protection calls, so the next count covers the mark alone: one call to
    // lift the protection, then none for a page already open.
    impl->Take();
    tracker->MarkRegionAsCpuModified(page, 1);
    EXPECT_EQ(State(page).write_watchers, 0);
    EXPECT_EQ(impl->Take().size(), 1u);
    tracker->MarkRegionAsCpuModified(page, 1);
    EXPECT_EQ(impl->Take().size(), 0u);

    // A fault window leaves GPU-modified pages protected and not CPU-modified.
    EXPECT_EQ(Upload(kBase, 64 * kPage, true).size(), 1u);
    tracker->UnmarkRegionAsGpuModified(kBase, 8 * kPage);
    // Of the 64 GPU-written pages the first 8 were just released, so the window opens pages 0 to 7
    // and leaves 8 to 63 protected.
    tracker->ExtendWriteFault(kBase, 64 * kPage);
    const RegionManager* region = tracker->GetRegion(kBase >> MemoryTracker::kRegionBits);
    for (size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(region->cpu_modified.Test(i), i < 8) << i;
        EXPECT_EQ(State(kBase + i * kPage).write_watchers, i < 8 ? 0 : 1) << i;
    }
}

// Over clean memory the walk neither locks nor calls the range callable: it finishes while another thread holds
// the region's lock.
TEST_F(Tracker, CleanUploadTakesNoLock) {
    Upload(kBase, 2 * kRegion);
    RegionManager* region = tracker->GetRegion(kBase >> MemoryTracker::kRegionBits);
    region->lock.lock();
    // The walk needs its own thread: if it did take the lock, it would block there while this one
    // gives up after five seconds.
    auto walk = std::async(std::launch::async, [&] { return Upload(kBase + kPage, kRegion); });
    const bool finished = walk.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Unlocked before the result is checked, so a walk that did block can still end and the test
    // fails instead of hanging in get().
    region->lock.unlock();
    EXPECT_TRUE(finished);
    EXPECT_EQ(walk.get(), Runs{});
}

TEST_F(Tracker, HotPagesStayModifiedForTwentySeconds) {
    if (!RegionManager::HotPagesEnabled()) GTEST_SKIP() << "run with ZELTOR_HOT_PAGES=1";
    RegionManager::clock = FakeClock;
    fake_now = 1'000'000'000;
    const uint64_t page = kBase + 3 * kPage;
    // One round of a write fault: the upload takes the page and protects it, then the mark stands
    // for the guest's write.
    const auto fault = [&] {
        Upload(kBase, 16 * kPage);
        tracker->MarkRegionAsCpuModified(page, 8);
    };
    // The counters are shared by the whole process, so only differences are compared.
    const uint64_t faults_before = ZeltorStats::tracker_faults.load();
    fault();
    fault();
    fault();
    EXPECT_EQ(ZeltorStats::tracker_faults.load() - faults_before, 3u);
    const uint64_t hot_ns = RegionManager::kHotLifetimeNs;
    // Checks both ends of the lifetime, at 0 and at one nanosecond before it runs out: each upload
    // reports the page again and leaves it unprotected.
    for (const int64_t later : {int64_t(0), int64_t(hot_ns) - 1}) {
        fake_now = 1'000'000'000 + later;
        EXPECT_EQ(Upload(page, kPage), (Runs{{page, kPage}})) << later;
        EXPECT_EQ(State(page).write_watchers, 0) << later;
    }
    fake_now = 1'000'000'000 + int64_t(hot_ns);
    // At exactly the lifetime's end the page is reported once more, but is now taken and
    // protected, so the upload after it finds nothing.
    EXPECT_EQ(Upload(page, kPage), (Runs{{page, kPage}}));
    EXPECT_EQ(State(page).write_watchers, 1);
    EXPECT_EQ(Upload(page, kPage), Runs{});

    // With hot pages switched off by the runtime's mask, faults still count and nothing turns hot.
    disabled_mask = VideoCore::kNoHotPages;
    const int64_t hot_before = ZeltorStats::hot_pages.load();
    // Four rounds are one more than made the page hot above.
    for (int i = 0; i < 4; ++i) fault();
    EXPECT_EQ(ZeltorStats::hot_pages.load(), hot_before);
    EXPECT_EQ(Upload(page, kPage), (Runs{{page, kPage}}));
    EXPECT_EQ(State(page).write_watchers, 1);
}

}  // namespace
