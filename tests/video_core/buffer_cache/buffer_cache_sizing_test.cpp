// The buffer cache's device-derived sizes, its memory-type choice over synthetic memory properties, its range sets,
// the fault window setting and the statistics' pure parts. No device.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "video_core/buffer_cache/buffer_cache.h"
#include "video_core/buffer_cache/buffer_stats.h"

namespace {

using VideoCore::BufferStats;

constexpr uint64_t kGiB = 1ull << 30;
constexpr uint64_t kMiB = 1ull << 20;

TEST(BufferArenaSizing, ArenaPageBits) {
    // Two pages must fit in the largest buffer: with 6 GiB, 2 * 4 GiB is too much and 2 * 2 GiB
    // fits, so 31 bits. Pages stay at 4 GiB even where 8 GiB ones would fit twice, and at 1 GiB
    // where only one fits. A small sparse space overrides that floor: 2 GiB gives 256 MiB pages,
    // eight of them.
    const struct {
        const char* what;
        uint64_t max_buffer;
        uint64_t sparse_space;
        uint32_t bits;
    } cases[] = {
        {"two 4 GiB pages fit", 16 * kGiB, 1ull << 40, 32},
        {"a 6 GiB limit takes 2 GiB pages", 6 * kGiB, 1ull << 40, 31},
        {"a 1 GiB limit still takes 1 GiB pages", 1 * kGiB, 1ull << 40, 30},
        {"lavapipe: 4 GiB - 1 and a 2 GiB sparse space", 4 * kGiB - 1, 2 * kGiB, 28},
        {"a large sparse space does not shrink pages", 4 * kGiB - 1, 64 * kGiB, 30},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VideoCore::ArenaPageBits(c.max_buffer, c.sparse_space), c.bits) << c.what;
}

TEST(BufferArenaSizing, BlockSize) {
    // The block is at least 16 KiB and at least the alignment. A table with 8 bytes for each block
    // of a 2^40 byte space must also fit the storage range: 2^40 * 8 / 128 MiB = 64 KiB. For 100
    // MiB the quotient is about 82 KiB, and the next power of two is 128 KiB.
    const struct {
        const char* what;
        uint64_t alignment;
        uint64_t storage_range;
        uint32_t block;
    } cases[] = {
        {"64 KiB alignment", 64 << 10, 4 * kGiB - 1, 64 << 10},
        {"4 KiB alignment", 4 << 10, 4 * kGiB - 1, 16 << 10},
        {"a 128 MiB binding range: the table must fit it", 4 << 10, 128 * kMiB, 64 << 10},
        {"a range that is not a power of two rounds the block up", 4 << 10, 100 * kMiB, 128 << 10},
    };
    for (const auto& c : cases) {
        const uint32_t block = VideoCore::ArenaBlockSize(c.alignment, c.storage_range);
        EXPECT_EQ(block, c.block) << c.what;
        EXPECT_LE((1ull << 40) / block * 8, c.storage_range) << c.what;
    }
}

TEST(BufferArenaSizingDeathTest, BlockSizeNotAPowerOfTwoStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(VideoCore::ArenaBlockSize(24 << 10, 4 * kGiB - 1), testing::ExitedWithCode(23),
                "Sparse block size 24576 is not a power of 2");
}

// The position in the vector becomes the memory type index that the cases below expect and that
// type_bits refers to.
vk::PhysicalDeviceMemoryProperties Properties(std::vector<vk::MemoryPropertyFlags> types) {
    vk::PhysicalDeviceMemoryProperties properties{};
    properties.memoryTypeCount = static_cast<uint32_t>(types.size());
    for (size_t i = 0; i < types.size(); ++i)
        properties.memoryTypes[i].propertyFlags = types[i];
    return properties;
}

TEST(BufferArenaMemory, DeviceAndSystemTypes) {
    using F = vk::MemoryPropertyFlagBits;
    const vk::MemoryPropertyFlags all = F::eDeviceLocal | F::eHostVisible | F::eHostCoherent | F::eHostCached;
    const struct {
        const char* what;
        std::vector<vk::MemoryPropertyFlags> types;
        // Bit i allows type i: 0x3 leaves out type 2 in the discrete case, and 0x6 leaves out type
        // 0, so type 1 is the lowest left.
        uint32_t type_bits;
        std::optional<uint32_t> device;
        std::optional<uint32_t> system;
    } cases[] = {
        {"one type for everything (lavapipe): no fallback", {all}, 0x1, 0, std::nullopt},
        {"a discrete GPU: device type 1, system type 0",
         {F::eHostVisible | F::eHostCoherent, F::eDeviceLocal, F::eDeviceLocal | F::eHostVisible},
         0x3, 1, 0},
        {"the lowest allowed device type", {F::eDeviceLocal, F::eDeviceLocal, F::eHostVisible}, 0x6, 1, 2},
        {"the sparse requirements exclude every device type", {F::eDeviceLocal, F::eHostVisible}, 0x2,
         std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto chosen = VideoCore::ChooseArenaMemoryTypes(Properties(c.types), c.type_bits);
        // Must end the test on a mismatch, because the checks below dereference both optionals.
        ASSERT_EQ(chosen.has_value(), c.device.has_value()) << c.what;
        if (!chosen)
            continue;
        EXPECT_EQ(chosen->device, *c.device) << c.what;
        EXPECT_EQ(chosen->system, c.system) << c.what;
    }
}

TEST(BufferRanges, IntervalListJoinsTouchingRuns) {
    VideoCore::IntervalList<VideoCore::Interval> list;
    list.Add({10, 20});
    list.Add({30, 40});
    list.Add({20, 25});  // touches the first
    list.Add({5, 5});    // empty
    list.Add({24, 31});  // bridges both
    // The list goes from [10,20) and [30,40) to [10,25) and [30,40), and at last to [10,40). A
    // stored empty interval would make the size 2.
    ASSERT_EQ(list.Size(), 1u);
    EXPECT_EQ(list.Entries()[0].begin, 10u);
    EXPECT_EQ(list.Entries()[0].end, 40u);
    EXPECT_EQ(list.FirstEndingAbove(39)->begin, 10u);
    // Ends are exclusive and must lie above the argument, so 40 finds nothing.
    EXPECT_EQ(list.FirstEndingAbove(40), list.end());
}

TEST(BufferRanges, RangeSetMergesAndSplits) {
    VideoCore::RangeSet set;
    set.Add(0x1000, 0x2000);
    set.Add(0x2000, 0x3000);
    set.Subtract(0x1800, 0x1900);
    std::vector<std::pair<uint64_t, uint64_t>> seen;
    // After the join and the cut the set holds [0x1000,0x1800) and [0x1900,0x3000). The one-byte
    // query reports the whole stored range, not clipped to the query.
    set.ForEachInRange(0x1900, 0x1901, [&](uint64_t lo, uint64_t hi) { seen.emplace_back(lo, hi); });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::make_pair(uint64_t{0x1900}, uint64_t{0x3000}));
}

TEST(BufferFaultWindow, ParsesKiB) {
    // The KiB are rounded up to a power of two and kept within 4 KiB to 1 MiB: 5 gives 8, 1000
    // gives 1024, and 5000 is cut to 1024. Text without a number counts as 0, and an unset value
    // gives 256.
    const struct {
        const char* text;
        uint64_t bytes;
    } cases[] = {
        {nullptr, 256 << 10}, {"0", 4 << 10},     {"4", 4 << 10},       {"5", 8 << 10},
        {"256", 256 << 10},   {"1000", 1 << 20}, {"5000", 1 << 20},    {"abc", 4 << 10},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VideoCore::ParseFaultWindow(c.text), c.bytes) << (c.text ? c.text : "unset");
}

TEST(BufferStatsReport, WrittenBindingsRange) {
    const struct {
        const char* text;
        // The start is read as hexadecimal with or without 0x, and a missing end leaves the range
        // open above.
        uint64_t lo, hi;
    } cases[] = {
        {nullptr, 0, ~0ull},
        {"0x1040000000-0x1050000000", 0x1040000000, 0x1050000000},
        {"1040000000", 0x1040000000, ~0ull},
    };
    for (const auto& c : cases) {
        const VideoCore::AddressRange range = VideoCore::ParseWrittenBindingsRange(c.text);
        EXPECT_EQ(range.lo, c.lo);
        EXPECT_EQ(range.hi, c.hi);
    }
}

TEST(BufferStatsReport, RegionKeysAndReuse) {
    const uint64_t hot = 0x104ull << 28;
    // Regions here are 1 MiB, and bit 40 marks the key as such. At 0x2012345678 they are 256 MiB,
    // so that address comes back as 0x2010000000.
    EXPECT_EQ(BufferStats::RegionKey(hot + 0x345678), ((hot + 0x345678) >> 20) | (1ull << 40));
    EXPECT_EQ(BufferStats::RegionAddress(BufferStats::RegionKey(hot + 0x345678)), hot + 0x300000);
    EXPECT_EQ(BufferStats::RegionAddress(BufferStats::RegionKey(0x20'1234'5678)), 0x20'1000'0000u);

    BufferStats stats;
    stats.Feed(hot, 16, 0, 5);
    stats.Feed(hot, 16, 0, 5);      // the same frame: nothing
    stats.Feed(hot, 16, 0, 8);      // three frames later
    // A first use has no earlier frame to measure from. Counted against the window at hot it would
    // be 30 - 8 = 22 frames and land in the last bucket; only the step from frame 5 to 8 counts,
    // in the bucket for 3.
    stats.Feed(hot + 0x10000, 0x10000, 0, 30);  // a fresh window
    const std::array<uint64_t, 7> expected{0, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(stats.Reuse(), expected);

    // A fine region under 1 MB/s of stream and upload traffic is left out; a coarse one with bindings is printed.
    stats.Stream(hot, 500'000);
    stats.Arena(0x20'0000'0000, 4096, 0);
    // 500,000 bytes over 1.0 seconds are 0.5 MB/s, under the limit.
    const std::string report = stats.Report(1.0);
    EXPECT_EQ(report.find("0x1040000000"), std::string::npos) << report;
    EXPECT_NE(report.find("0x2000000000:"), std::string::npos) << report;
    EXPECT_NE(report.find("reuse distance in frames (1,2,3,4,5-8,9-16,17+): 0 0 1 0 0 0 0"), std::string::npos);
    // Report also empties the per-region counts, so the next report starts from new traffic.
    EXPECT_TRUE(stats.Regions().empty());
}

}  // namespace
