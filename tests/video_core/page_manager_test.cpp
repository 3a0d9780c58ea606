// Watcher counts and the protection calls they make, observed through an implementation that records each call
// instead of changing host protection; concurrent range updates over several regions.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "video_core/renderer_vulkan/rasterizer/vk_rasterizer.h"
#include "video_core/page_manager.h"
#include "tests/video_core/recording_page_impl.h"
#include "video_core/page_manager_impl.h"

namespace {

using VideoCore::kPageSize;
using VideoCore::kRegionSize;
using VideoCore::PageManager;
// Drives a page manager through watcher additions and removals and compares the protection calls
// that result with exact lists. The manager reports its calls to a recorder that the fixture also
// points at, so a test changes counts, takes the calls made since its last look, and compares. A
// page with a read watcher is expected to be no-access, one with write watchers alone read-only,
// and one with neither read-write. The threaded test checks the counts left behind instead of the
// calls.
constexpr auto None = Core::MemoryPermission_None;
constexpr auto Read = Core::MemoryPermission_Read;
constexpr auto ReadWrite = Core::MemoryPermission_ReadWrite;

using Call = VideoCore::Testing::ProtectCall;
using VideoCore::Testing::RecordingImpl;

// Members are destroyed in reverse order of declaration, so the manager goes before the rasterizer
// whose address it was given.
class PageWatchers : public ::testing::Test {
protected:
    static constexpr uint64_t base = 0x10'0000'0000;  // a region boundary
    void SetUp() override {
        rasterizer.MapMemory(base, 64 * kRegionSize);
        auto owned = std::make_unique<RecordingImpl>();
        // Taken before the move, which leaves owned empty. From then on impl does not own the
        // recorder and must not be used once the manager is gone.
        impl = owned.get();
        manager = std::make_unique<PageManager>(&rasterizer, std::move(owned));
    }
    uint64_t Page(uint64_t n) const { return base + n * kPageSize; }
    // The first template argument selects adding over removing, the second read watchers over
    // write watchers.
    void AddWrite(uint64_t page, uint64_t pages = 1) { manager->UpdatePageWatchers<true, false>(Page(page), pages * kPageSize); }
    void AddRead(uint64_t page) { manager->UpdatePageWatchers<true, true>(Page(page), kPageSize); }

    Vulkan::Rasterizer rasterizer;
    RecordingImpl* impl = nullptr;
    std::unique_ptr<PageManager> manager;
};

TEST_F(PageWatchers, RangeUpdatesMergeOnlyThresholdCrossings) {
    // Size 0 touches nothing; an unaligned range covers every page it touches.
    manager->UpdatePageWatchers<true, false>(base, 0);
    EXPECT_EQ(impl->Take(), std::vector<Call>{});
    // 0x1FFF is the last byte of page 1, so two bytes reach the first byte of page 2, and both
    // pages change in one call.
    manager->UpdatePageWatchers<true, false>(base + 0x1FFF, 2);
    EXPECT_EQ(impl->Take(), (std::vector<Call>{{Page(1), 2 * kPageSize, Read}}));
    manager->UpdatePageWatchers<false, false>(base + 0x1FFF, 2);
    // Drops the removal's calls; left in the recorder, they would show up in the next comparison.
    impl->Take();

    // Twice on, twice off: calls at the first add and the last removal only.
    AddWrite(10);
    EXPECT_EQ(impl->Take(), (std::vector<Call>{{Page(10), kPageSize, Read}}));
    AddWrite(10);
    EXPECT_EQ(impl->Take(), std::vector<Call>{});
    manager->UpdatePageWatchers<false, false>(Page(10), kPageSize);
    EXPECT_EQ(impl->Take(), std::vector<Call>{});
    manager->UpdatePageWatchers<false, false>(Page(10), kPageSize);
    EXPECT_EQ(impl->Take(), (std::vector<Call>{{Page(10), kPageSize, ReadWrite}}));

    // A read-watched page stays no-access while its write count crosses zero either way.
    AddRead(20);
    EXPECT_EQ(impl->Take(), (std::vector<Call>{{Page(20), kPageSize, None}}));
    // The write count goes from 0 to 1, which makes a call, but the permission follows from both
    // counts, so the read watcher keeps it at no-access.
    AddWrite(20);
    EXPECT_EQ(impl->Take(), (std::vector<Call>{{Page(20), kPageSize, None}}));
    manager->UpdatePageWatchers<false, false>(Page(20), kPageSize);
    EXPECT_EQ(impl->Take(), (std::vector<Call>{{Page(20), kPageSize, None}}));

    // Counts {0, 2, 0}: one call over all three; with a read watcher in the middle instead, three calls.
    AddWrite(31);
    AddWrite(31);
    impl->Take();
    // Pages 30 and 32 go from 0 to 1 while page 31 goes from 2 to 3. Page 31 is read-only already,
    // so the call can run across it without changing it.
    AddWrite(30, 3);
    EXPECT_EQ(impl->Take(), (std::vector<Call>{{Page(30), 3 * kPageSize, Read}}));
    AddRead(41);
    impl->Take();
    // A single read-only call over pages 40 to 42 would open page 41 to reads that its watcher has
    // to catch.
    AddWrite(40, 3);
    EXPECT_EQ(impl->Take(), (std::vector<Call>{{Page(40), kPageSize, Read},
                                               {Page(41), kPageSize, None},
                                               {Page(42), kPageSize, Read}}));
}

TEST_F(PageWatchers, RegionMasksSplitRunsOnlyAtOtherProtections) {
    struct Case {
        const char* name;
        std::vector<std::pair<size_t, size_t>> runs;
        std::vector<size_t> write_watched, read_watched;  // pages given a watcher beforehand
        std::vector<std::pair<size_t, size_t>> calls;     // page ranges of the read-only calls expected
    };
    // A gap between two runs may be covered when its pages already have the protection being set,
    // as pages 2 to 4 do in the second case. A no-access page in the gap would be loosened and a
    // read-write one tightened without a watcher, so those gaps split the call.
    const Case cases[] = {
        {"one run", {{3, 7}}, {}, {}, {{3, 7}}},
        {"two runs over read-only pages", {{0, 2}, {5, 8}}, {2, 3, 4}, {}, {{0, 8}}},
        {"two runs split by a no-access page", {{0, 2}, {3, 5}}, {}, {2}, {{0, 2}, {3, 5}}},
        {"two runs split by read-write pages", {{60, 70}, {1000, 1024}}, {}, {}, {{60, 70}, {1000, 1024}}},
    };
    uint64_t region = base;
    for (const Case& c : cases) {
        // A fresh region per case keeps one case's counts out of the next; the first case uses the
        // region after base.
        region += kRegionSize;
        for (size_t page : c.write_watched) manager->UpdatePageWatchers<true, false>(region + page * kPageSize, 1);
        for (size_t page : c.read_watched) manager->UpdatePageWatchers<true, true>(region + page * kPageSize, 1);
        impl->Take();
        Common::BitArray mask;
        for (auto [start, end] : c.runs) mask.SetRange(start, end);
        manager->UpdatePageWatchersForRegion<true, false>(region, mask);
        std::vector<Call> want;
        for (auto [start, end] : c.calls) want.push_back({region + start * kPageSize, (end - start) * kPageSize, Read});
        EXPECT_EQ(impl->Take(), want) << c.name;
        // Takes off exactly what the case added, so all 1024 counts must be back at zero,
        // including those of gap pages that a merged call covered.
        manager->UpdatePageWatchersForRegion<false, false>(region, mask);
        for (size_t page : c.write_watched) manager->UpdatePageWatchers<false, false>(region + page * kPageSize, 1);
        for (size_t page : c.read_watched) manager->UpdatePageWatchers<false, true>(region + page * kPageSize, 1);
        for (size_t i = 0; i < 1024; ++i) {
            const VideoCore::PageState state = impl->State(region + i * kPageSize);
            ASSERT_EQ(state.write_watchers + state.read_watchers, 0) << c.name << " " << i;
        }
    }
}

using PageWatchersDeathTest = PageWatchers;

TEST_F(PageWatchersDeathTest, CountsNeverWrap) {
    // In this style the child process runs the test again from its start up to the death
    // statement, instead of continuing from a fork of the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A lambda, because the comma between the template arguments would split the macro's
    // arguments.
    const auto remove_missing = [&] { manager->UpdatePageWatchers<false, true>(Page(5), 1); };
    EXPECT_EXIT(remove_missing(), ::testing::ExitedWithCode(23), "Not enough watchers");
    // The 256 additions happen in the child process, so the parent's recorder holds nothing for
    // page 6 when the calls are compared below.
    EXPECT_EXIT(
        {
            for (int i = 0; i < 256; ++i) AddWrite(6);
        },
        ::testing::ExitedWithCode(23), "Too many watchers");
    // 255 is the most a page holds, and all of them come off again.
    for (int i = 0; i < 255; ++i) AddWrite(7);
    for (int i = 0; i < 255; ++i) manager->UpdatePageWatchers<false, false>(Page(7), 1);
    // Of the 510 updates, the change from 0 to 1 and the one from 1 to 0 make calls.
    EXPECT_EQ(impl->Take(), (std::vector<Call>{{Page(7), kPageSize, Read}, {Page(7), kPageSize, ReadWrite}}));
    EXPECT_EXIT(VideoCore::SignalImpl().Protect(Page(8), kPageSize, Core::MemoryPermission_Write),
                ::testing::ExitedWithCode(23), "write-only");
}

// Threads add and remove watchers over overlapping ranges that span several regions; all of them finish and every
// count returns to zero.
TEST_F(PageWatchers, OverlappingMultiRegionUpdatesFinish) {
    constexpr int threads = 8, rounds = 300;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < rounds; ++i) {
                // Starts step by half regions, less one page, so ranges begin just before a
                // region's boundary or its middle. The region added at each call keeps the lowest
                // start, base less one page, inside the mapping.
                const uint64_t start = base + uint64_t((t * 7 + i * 13) % 40) * kRegionSize / 2 - kPageSize;
                const uint64_t size = uint64_t(1 + (i + t) % 9) * kRegionSize + 3 * kPageSize;
                if (i % 2)
                    manager->UpdatePageWatchers<true, true>(start + kRegionSize, size);
                else
                    manager->UpdatePageWatchers<true, false>(start + kRegionSize, size);
                // Removes the same kind over the same range as was just added. A thread thus holds
                // one range at a time, and a page's count stays at 8 or below.
                if (i % 2)
                    manager->UpdatePageWatchers<false, true>(start + kRegionSize, size);
                else
                    manager->UpdatePageWatchers<false, false>(start + kRegionSize, size);
            }
        });
    }
    // A deadlock between updates would show as a join that never returns. The counts are read
    // after it, when no thread changes them any more.
    for (std::thread& w : workers) w.join();
    for (uint64_t page = 0; page < 40 * 1024; ++page) {
        const VideoCore::PageState s = impl->State(base + page * kPageSize);
        ASSERT_EQ(s.write_watchers + s.read_watchers, 0) << page;
    }
}

}  // namespace
