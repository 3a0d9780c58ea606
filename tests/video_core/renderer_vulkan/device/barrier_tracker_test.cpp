// The barrier tracker against a plain interval-set model, on the listed cases and on random ranges.
#include <map>
#include <random>
#include <utility>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/device/vk_barrier_tracker.h"

namespace {

using Vulkan::Access;
using Vulkan::AddressRange;
using Vulkan::BarrierTracker;

// Per buffer and kind, disjoint inclusive ranges keyed by start; inserting merges what overlaps (not what touches).
class ReferenceModel {
public:
    // The new range grows as the map is walked, and each stored range that meets it is erased and
    // absorbed. With {0, 9}, {20, 29} and {40, 49} stored, inserting {5, 45} ends as the single
    // entry 0 to 49. One ascending pass is enough because stored ranges are disjoint, so growing
    // start to an absorbed start cannot reach an earlier range.
    void Insert(const AddressRange& r, Access access) {
        auto& set = sets[{r.buffer, access == Access::Write}];
        uint64_t start = r.start, end = r.end;
        for (auto it = set.begin(); it != set.end();) {
            // Both ends are inclusive. Against a stored {0, 99}, a range starting at 99 merges,
            // while {100, 199} fails the first test (99 >= 100) and stays separate.
            if (it->second >= start && it->first <= end) {
                start = std::min(start, it->first);
                end = std::max(end, it->second);
                it = set.erase(it);
            } else {
                ++it;
            }
        }
        // This key is free by now: a stored range with the same start would have overlapped and
        // been erased in the loop.
        set[start] = end;
    }
    // A linear scan, kept simple so that its answer can serve as the reference. Being const, it
    // looks the set up instead of indexing, and a buffer with no recorded range of this kind
    // answers false.
    bool Find(const AddressRange& r, Access access) const {
        const auto it = sets.find({r.buffer, access == Access::Write});
        if (it == sets.end())
            return false;
        for (const auto& [start, end] : it->second) {
            if (end >= r.start && start <= r.end)
                return true;
        }
        return false;
    }
    void Clear() { sets.clear(); }

private:
    // The outer key is the buffer and whether the ranges are writes; the inner map goes from start
    // to inclusive end.
    std::map<std::pair<uint64_t, bool>, std::map<uint64_t, uint64_t>> sets;
};

TEST(BarrierTracker, ListedCases) {
    struct Query {
        uint64_t start, end;
        Access access;
        bool found;
    };
    struct Case {
        const char* what;
        std::vector<std::pair<uint64_t, uint64_t>> writes;
        std::vector<Query> queries;
    };
    // In the third case the gaps 10 to 19 and 30 to 39 are found only because {5, 45} fills them,
    // and 50 to 60 misses because the merged range ends at 49.
    const std::vector<Case> cases = {
        {"overlapping writes merge", {{0, 99}, {50, 149}},
         {{0, 149, Access::Write, true}, {149, 149, Access::Write, true}, {150, 200, Access::Write, false}}},
        {"touching ranges stay two, a query across the seam finds them", {{0, 99}, {100, 199}},
         {{99, 100, Access::Write, true}, {200, 300, Access::Write, false}}},
        {"a wide range swallows three", {{0, 9}, {20, 29}, {40, 49}, {5, 45}},
         {{10, 19, Access::Write, true}, {30, 39, Access::Write, true}, {46, 49, Access::Write, true},
          {50, 60, Access::Write, false}}},
        {"writes are not reads", {{0, 99}}, {{0, 99, Access::Read, false}, {0, 0, Access::Write, true}}},
    };
    for (const Case& c : cases) {
        BarrierTracker tracker;
        for (const auto& [start, end] : c.writes)
            tracker.InsertRange({0x1000, start, end}, Access::Write);
        for (const Query& q : c.queries)
            EXPECT_EQ(tracker.FindRange({0x1000, q.start, q.end}, q.access), q.found)
                << c.what << ": [" << q.start << ", " << q.end << "]";
        EXPECT_EQ(tracker.Validate(), "") << c.what;
    }
}

TEST(BarrierTracker, MergedRangesLeaveOneNodeEach) {
    BarrierTracker tracker;
    const size_t base = tracker.NodeCapacity();
    tracker.InsertRange({1, 0, 9}, Access::Write);   // the root slot
    tracker.InsertRange({1, 20, 29}, Access::Write);  // one node
    tracker.InsertRange({1, 40, 49}, Access::Write);  // one node
    tracker.InsertRange({1, 5, 45}, Access::Write);   // merges all three into one range
    EXPECT_EQ(tracker.NodeCapacity(), base + 2);
    // Asked byte by byte, so that a hole left in the former gaps or at a seam cannot hide behind a
    // neighbouring hit.
    for (uint64_t b = 0; b < 50; ++b)
        EXPECT_TRUE(tracker.FindRange({1, b, b}, Access::Write)) << b;
    EXPECT_EQ(tracker.Validate(), "");
}

TEST(BarrierTracker, BuffersSharingATreeStaySeparate) {
    // Searches for a buffer number that lands in the same tree as buffer 1, so the test does not
    // depend on how TreeOf spreads buffers.
    uint64_t other = 2;
    while (BarrierTracker::TreeOf(other, Access::Read) != BarrierTracker::TreeOf(1, Access::Read))
        ++other;
    BarrierTracker tracker;
    tracker.InsertRange({other, 0, 99}, Access::Read);
    tracker.InsertRange({1, 200, 299}, Access::Read);
    // These bytes overlap those of buffer 1 in number only. If the buffer were left out of the
    // comparison, the two would merge and the queries for {1, 0, 199} and {other, 260, 400} would
    // both hit.
    tracker.InsertRange({other, 150, 250}, Access::Read);
    EXPECT_FALSE(tracker.FindRange({1, 0, 199}, Access::Read));
    EXPECT_TRUE(tracker.FindRange({1, 250, 250}, Access::Read));
    EXPECT_FALSE(tracker.FindRange({other, 260, 400}, Access::Read));
    EXPECT_TRUE(tracker.FindRange({other, 99, 99}, Access::Read));
    EXPECT_EQ(tracker.Validate(), "");
}

TEST(BarrierTracker, ClearForgetsAndReusesNodes) {
    BarrierTracker tracker;
    for (uint64_t i = 0; i < 1000; ++i)
        tracker.InsertRange({i % 7, i * 100, i * 100 + 10}, i % 2 ? Access::Write : Access::Read);
    const size_t high_water = tracker.NodeCapacity();
    tracker.Clear();
    for (uint64_t i = 0; i < 1000; ++i)
        EXPECT_FALSE(tracker.FindRange({i % 7, i * 100, i * 100 + 10}, Access::Read));
    // The same count with the same spread over buffers and kinds, moved by 50 bytes, needs as many
    // nodes as before, so an equal capacity shows that the cleared ones are reused.
    for (uint64_t i = 0; i < 1000; ++i)
        tracker.InsertRange({i % 7, i * 100 + 50, i * 100 + 60}, i % 2 ? Access::Write : Access::Read);
    EXPECT_EQ(tracker.NodeCapacity(), high_water);
    // Byte 1055 belongs to i = 10, which covers 1050 to 1060 in buffer 10 % 7 = 3 and is a read
    // because i is even.
    EXPECT_TRUE(tracker.FindRange({3, 1055, 1055}, Access::Read));
    EXPECT_EQ(tracker.Validate(), "");
}

TEST(BarrierTracker, BlackRemovalUnbalancesUntilCleared) {
    BarrierTracker tracker;
    const uint32_t tree = BarrierTracker::TreeOf(5, Access::Write);
    for (uint64_t i = 0; i < 64; ++i)
        tracker.InsertRange({5, i * 10, i * 10 + 1}, Access::Write);
    EXPECT_EQ(tracker.Validate(), "");
    EXPECT_FALSE(tracker.IsMarkedUnbalanced(tree));
    // Starts 0, 10, up to 400 fall inside, which is where 41 comes from. The last of them ends at
    // 401, so the merged range does too, and 402 to 409 stays empty before the next range at 410.
    tracker.InsertRange({5, 0, 400}, Access::Write);  // merges 41 ranges, black ones among them
    EXPECT_TRUE(tracker.IsMarkedUnbalanced(tree));
    for (uint64_t i = 100; i < 200; ++i)
        tracker.InsertRange({5, i * 10, i * 10 + 1}, Access::Write);
    EXPECT_EQ(tracker.Validate(), "");  // ordered and disjoint, balance not promised
    EXPECT_TRUE(tracker.FindRange({5, 350, 350}, Access::Write));
    EXPECT_FALSE(tracker.FindRange({5, 402, 409}, Access::Write));
    tracker.Clear();
    for (uint64_t i = 0; i < 64; ++i)
        tracker.InsertRange({5, i * 10, i * 10 + 1}, Access::Write);
    EXPECT_FALSE(tracker.IsMarkedUnbalanced(tree));
    EXPECT_EQ(tracker.Validate(), "");  // red-black rules checked again
}

TEST(BarrierTracker, MatchesTheReferenceOnRandomRanges) {
    std::mt19937_64 rng(12345);
    BarrierTracker tracker;
    ReferenceModel model;
    // Twelve buffers and 4096 start offsets keep the ranges crowded enough to merge often. A
    // quarter of the draws may span up to 600 bytes, the others at most 24; a length of 0 is a
    // range of one byte.
    const auto draw = [&]() {
        const uint64_t buffer = 0x10000 + (rng() % 12) * 0x40;
        const uint64_t start = rng() % 4096;
        const uint64_t length = rng() % 4 == 0 ? rng() % 600 : rng() % 24;
        return AddressRange{buffer, start, start + length};
    };
    for (int round = 0; round < 40; ++round) {
        for (int op = 0; op < 400; ++op) {
            const AddressRange r = draw();
            const Access access = rng() % 2 ? Access::Write : Access::Read;
            if (rng() % 3 == 0) {
                tracker.InsertRange(r, access);
                model.Insert(r, access);
            } else {
                // Stops at the first disagreement and prints the query; the constant seed makes
                // the same sequence come back on the next run.
                ASSERT_EQ(tracker.FindRange(r, access), model.Find(r, access))
                    << "round " << round << " op " << op << ": buffer " << r.buffer << " [" << r.start << ", "
                    << r.end << "]";
            }
        }
        ASSERT_EQ(tracker.Validate(), "") << "round " << round;
        // Ranges pile up over five rounds before a clear. Tracker and model must be cleared
        // together, or the later comparisons mean nothing.
        if (round % 5 == 4) {
            tracker.Clear();
            model.Clear();
        }
    }
}

// Many buffers, so that the granule bitmap in front of the trees has bits shared between buffers; ranges from one
// byte to 64 KiB, so that wide ranges (recorded or asked about) pass the bitmap by; rounds of a few hundred ranges
// (which wait outside the trees) and of thousands (which fill the bitmap and the waiting list).
TEST(BarrierTracker, MatchesTheReferenceWithManyBuffersAndWideRanges) {
    std::mt19937_64 rng(777);
    BarrierTracker tracker;
    ReferenceModel model;
    for (int round = 0; round < 30; ++round) {
        const bool wide = round % 3 == 2;
        const int ops = round % 5 == 0 ? 6000 : 600;
        for (int op = 0; op < ops; ++op) {
            const uint64_t buffer = 0x5555'0000'0000ULL + (rng() % 400) * 0x1a0;
            const uint64_t start = rng() % (1u << 16);
            const uint64_t length = wide && rng() % 8 == 0 ? rng() % (64u << 10) : rng() % 300;
            const AddressRange r{buffer, start, start + length};
            const Access access = rng() % 2 ? Access::Write : Access::Read;
            if (rng() % 2 == 0) {
                tracker.InsertRange(r, access);
                model.Insert(r, access);
            } else {
                ASSERT_EQ(tracker.FindRange(r, access), model.Find(r, access)) << "round " << round << " op " << op;
            }
        }
        ASSERT_EQ(tracker.Validate(), "") << "round " << round;
        // Clearing after odd rounds pairs the rounds up: 0 and 1 run 6000 operations and then 600
        // on one state, 4 and 5 run 600 and then 6000.
        if (round % 2 == 1) {
            tracker.Clear();
            model.Clear();
        }
    }
}

TEST(BarrierTrackerDeathTest, RefusesToOverflowNodeIndices) {
    // The statement runs in a child process, so its exit does not end the test program. Two unused
    // bytes between ranges keep them from merging, so each insertion adds an entry until the limit
    // stops it.
    EXPECT_EXIT(
        {
            BarrierTracker tracker;
            for (uint64_t i = 0; i <= BarrierTracker::kMaxNodeIndex; ++i)
                tracker.InsertRange({1, i * 4, i * 4 + 1}, Access::Write);
        },
        testing::ExitedWithCode(23), "Barrier tracker needs more than 2097151 nodes between clears");
}

}  // namespace
