// The draw history of object motion: the FlatMap against std::unordered_map under random operations, its O(1)
// clear and stamp wrap, its growth, and the history's matching of draws across frames and its slot accounting.
#include <gtest/gtest.h>

#include <random>
#include <unordered_map>
#include <vector>

#include "video_core/renderer_vulkan/upscaling/vk_object_motion_history.h"

namespace {

using Vulkan::Motion::Draw;
using Vulkan::Motion::FlatMap;
using Vulkan::Motion::History;

struct IdentityHash {
    uint64_t operator()(uint64_t k) const { return k; }  // collisions on purpose: keys of one residue cluster
};
struct MixHash {
    uint64_t operator()(uint64_t k) const { return k * 0x9E3779B97F4A7C15ull; }
};

template <typename H>
void CompareWithUnorderedMap(uint32_t seed) {
    FlatMap<uint64_t, uint32_t, H> map;
    std::unordered_map<uint64_t, uint32_t> reference;
    std::mt19937_64 rng(seed);
    for (int op = 0; op < 200000; ++op) {
        const uint64_t key = rng() % 3000 * 64;  // multiples of 64 all start at slot 0 with the identity hash
        const uint32_t r = uint32_t(rng() % 1000);
        if (r < 600) {
            auto [slot, inserted] = map.Insert(key);
            const bool fresh = !reference.contains(key);
            ASSERT_EQ(inserted, fresh) << "op " << op;
            if (fresh) {
                ASSERT_EQ(slot->value, 0u);
            }
            slot->value += 1 + r;
            reference[key] += 1 + r;
        } else if (r < 995) {
            const uint32_t* found = map.find(key);
            const auto it = reference.find(key);
            ASSERT_EQ(found != nullptr, it != reference.end()) << "op " << op;
            if (found) {
                ASSERT_EQ(*found, it->second);
            }
        } else {
            map.Clear();
            reference.clear();
        }
        ASSERT_EQ(map.Size(), reference.size());
        ASSERT_LE(2 * map.Size(), map.SlotCount());  // load at most one half
    }
}

TEST(FlatMap, AgreesWithUnorderedMapOnRandomOperations) {
    CompareWithUnorderedMap<MixHash>(1);
    CompareWithUnorderedMap<IdentityHash>(2);
}

TEST(FlatMap, GrowsBeforeTheLoadPassesOneHalf) {
    FlatMap<uint64_t, uint32_t, MixHash> map;
    for (uint64_t k = 0; k < 32; ++k)
        map.Insert(k);
    EXPECT_EQ(map.SlotCount(), 64u);  // the 32nd key fits: 64 >= 2 x 31 + 2
    map.Insert(32);
    EXPECT_EQ(map.SlotCount(), 128u);  // the 33rd does not: 64 < 2 x 32 + 2
    for (uint64_t k = 0; k <= 32; ++k)
        ASSERT_NE(map.find(k), nullptr) << k;
}

TEST(FlatMap, ClearIsAStampAndWrapsAfterAllGenerations) {
    FlatMap<uint64_t, uint32_t, MixHash> map;
    for (uint64_t k = 0; k < 1000; ++k)
        map.Insert(k).first->value = uint32_t(k);
    const size_t slots = map.SlotCount();
    const uint32_t generation = map.Generation();
    map.Clear();
    EXPECT_EQ(map.Size(), 0u);
    EXPECT_EQ(map.SlotCount(), slots);  // nothing freed
    EXPECT_EQ(map.Generation(), generation + 1);
    EXPECT_EQ(map.find(5), nullptr);

    // The last clear before the stamp wraps: afterwards every old slot reads as empty.
    for (uint64_t k = 0; k < 100; ++k)
        map.Insert(k);
    map.SetGenerationForTesting(UINT32_MAX);
    ASSERT_NE(map.find(7), nullptr);
    map.Clear();
    EXPECT_EQ(map.Generation(), 1u);
    EXPECT_EQ(map.Size(), 0u);
    for (uint64_t k = 0; k < 1000; ++k)
        ASSERT_EQ(map.find(k), nullptr) << k;
    EXPECT_TRUE(map.Insert(3).second);
}

Draw MakeDraw(uint64_t vs, uint32_t span, uint32_t instances = 1, uint32_t first_vertex = 0) {
    Draw d;
    d.vs_hash = vs;
    d.vertex_buffer_hash = 0x1234;
    d.index_address = 0x8000;
    d.index_hash = 0x55;
    d.count = span;
    d.instances = instances;
    d.first_vertex = first_vertex;
    d.span = span;
    return d;
}

TEST(MotionHistory, IdenticalDrawsMatchByRank) {
    History h(4194304);
    const Draw a = MakeDraw(1, 100), b = MakeDraw(2, 10);
    const auto a0 = h.Prepare(a), other = h.Prepare(b), a1 = h.Prepare(a);
    EXPECT_EQ(a0.current_base, 1u);
    EXPECT_EQ(other.current_base, 101u);
    EXPECT_EQ(a1.current_base, 111u);
    EXPECT_EQ(a0.previous_base, 0u);
    h.NextFrame();
    // Odd frame: the other half of the buffer; each identical draw finds its own rank's base.
    const auto n0 = h.Prepare(a), n1 = h.Prepare(a);
    EXPECT_EQ(n0, (History::Result{4194305, 1, 100, 1, 0, 0}));
    EXPECT_EQ(n1, (History::Result{4194405, 111, 100, 1, 0, 0}));
    EXPECT_EQ(h.with_history, 2u);
    EXPECT_EQ(h.unmatched, 3u);
    // A reset (two extra frame steps) forgets everything and keeps the halves alternating.
    h.NextFrame();
    h.NextFrame();
    h.NextFrame();
    EXPECT_EQ(h.Prepare(a), (History::Result{1, 0, 100, 1, 0, 0}));
}

// Enough draws to grow the maps, each shape drawn three times: every rank must find its own base of last frame,
// also after the maps were rebuilt at a larger size.
TEST(MotionHistory, RanksMatchAcrossGrowth) {
    History h(4194304);
    std::vector<uint32_t> bases;
    for (int frame = 0; frame < 3; ++frame) {
        std::vector<uint32_t> now;
        for (uint32_t rank = 0; rank < 3; ++rank)
            for (uint64_t shape = 0; shape < 200; ++shape) {
                const auto r = h.Prepare(MakeDraw(shape, 2 + uint32_t(shape)));
                ASSERT_NE(r.current_base, 0u);
                ASSERT_EQ(r.previous_base, bases.empty() ? 0u : bases[now.size()]) << shape << " rank " << rank;
                now.push_back(r.current_base);
            }
        bases = now;
        h.NextFrame();
    }
    EXPECT_EQ(h.with_history, 2u * 600);
    EXPECT_GE(h.current.SlotCount(), 2048u);
}

TEST(MotionHistory, InvalidCountsAndCapacity) {
    struct Case {
        Draw draw;
        bool valid;
    };
    Draw first_instance_overflow = MakeDraw(3, 10, 2);
    first_instance_overflow.first_instance = 0xFFFFFFFE;
    const Case cases[] = {
        {MakeDraw(1, 10, 0), false},                  // no instances
        {MakeDraw(1, 0, 1), false},                   // no vertices
        {MakeDraw(1, 2, 1, 0x7FFFFFFE), true},        // the last vertex is 0x7FFFFFFF
        {MakeDraw(1, 3, 1, 0x7FFFFFFE), false},       // one past it
        {first_instance_overflow, false},
    };
    for (const Case& c : cases) {
        History h(4194304);
        const auto r = h.Prepare(c.draw);
        EXPECT_EQ(h.invalid, c.valid ? 0u : 1u) << c.draw.span << " " << c.draw.first_vertex;
        EXPECT_EQ(r.current_base != 0, c.valid);
    }

    History h(4194304);
    h.Prepare(MakeDraw(1, 4194300));
    EXPECT_EQ(h.Prepare(MakeDraw(2, 5)).current_base, 0u);  // does not fit
    EXPECT_EQ(h.capacity_skips, 1u);
    EXPECT_EQ(h.Prepare(MakeDraw(3, 4)).current_base, 4194301u);  // fits exactly
    EXPECT_EQ(h.used, 4194304u);
    // A full half still finds last frame's base.
    h.NextFrame();
    h.Prepare(MakeDraw(9, 4194304));
    const auto late = h.Prepare(MakeDraw(1, 4194300));
    EXPECT_EQ(late.current_base, 0u);
    EXPECT_EQ(late.previous_base, 1u);
}

// The draw gate over frames: a draw first seen has not changed; the same draw at the same rank changed only when its
// constants differ from last frame's; two identical draws are told apart by their rank.
TEST(MotionHistory, GateComparesConstantsWithTheSameDrawLastFrame) {
    History history{1024};
    const History::GateKey key{0x11, 0x22, 0x4000, 36, 1, 0, 0};
    struct Frame {
        uint64_t first, second;
        bool first_changed, second_changed;
    };
    const Frame frames[] = {{5, 7, false, false}, {5, 7, false, false}, {6, 7, true, false}, {6, 8, false, true}};
    for (size_t f = 0; f < std::size(frames); ++f) {
        SCOPED_TRACE(f);
        const uint64_t still = history.still;
        EXPECT_EQ(history.ConstantsChanged(key, frames[f].first), frames[f].first_changed);
        EXPECT_EQ(history.ConstantsChanged(key, frames[f].second), frames[f].second_changed);
        EXPECT_EQ(history.still - still, 2u - frames[f].first_changed - frames[f].second_changed);
        history.NextFrame();
    }
}

}  // namespace
