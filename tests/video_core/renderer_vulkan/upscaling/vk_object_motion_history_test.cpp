// The draw history of object motion: the FlatMap against std::unordered_map under random operations, its O(1)
// clear and stamp wrap, its growth, and the history's matching of draws across frames and its slot accounting.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <tuple>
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
// also after the maps were rebuilt at a larger size. Each frame starts with a draw of its own, so that no frame
// repeats the last one's order and every draw goes through the maps.
TEST(MotionHistory, RanksMatchAcrossGrowth) {
    History h(4194304);
    std::vector<uint32_t> bases;
    for (int frame = 0; frame < 3; ++frame) {
        std::vector<uint32_t> now;
        EXPECT_EQ(h.Prepare(MakeDraw(1000 + uint64_t(frame), 1)).previous_base, 0u);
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

// The history's matching as plain maps compute it, for frames that repeat, depart from and return to last frame's
// draws: the history must give every draw the same result whether it took it from the lists or from the maps.
class ReferenceHistory {
public:
    explicit ReferenceHistory(uint32_t capacity_) : capacity{capacity_} {}
    History::Result Prepare(const Draw& d) {
        const auto fields = std::make_tuple(d.vs_hash, d.vertex_buffer_hash, d.index_address, d.index_hash, d.count,
                                            d.instances, d.first_instance, d.first_vertex, d.span);
        const auto key = std::make_pair(fields, occurrences[fields]++);
        const uint64_t need = uint64_t{d.instances} * d.span;
        if (need == 0 || uint64_t{d.span} + d.first_vertex - 1 > 0x7FFFFFFFull ||
            uint64_t{d.instances} + d.first_instance > 0xFFFFFFFFull)
            return {};
        History::Result r{0, 0, d.span, d.instances, d.first_vertex, d.first_instance};
        if (const auto found = previous.find(key); found != previous.end())
            r.previous_base = found->second;
        if (uint64_t{capacity} - used < need)
            return r;
        r.current_base = used + 1 + ((frame & 1) ? capacity : 0);
        used += uint32_t(need);
        current.emplace(key, r.current_base);
        return r;
    }
    void NextFrame() {
        previous = std::move(current);
        current.clear();
        occurrences.clear();
        ++frame;
        used = 0;
    }

private:
    using Fields = std::tuple<uint64_t, uint64_t, uint64_t, uint64_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>;
    std::map<Fields, uint32_t> occurrences;
    std::map<std::pair<Fields, uint32_t>, uint32_t> previous, current;
    uint32_t capacity;
    uint64_t frame = 0;
    uint32_t used = 0;
};

TEST(MotionHistory, FramesInAndOutOfStepMatchPlainMaps) {
    struct Case {
        const char* name;
        size_t draws;     // of the first frame
        uint32_t shapes;  // distinct draws: fewer than draws gives ranks
        uint32_t capacity;
        int frames;
    };
    // The second case's frames run past the 65,536 draws a frame whose order is kept.
    const Case cases[] = {{"small frames, ranks, capacity skips", 60, 12, 2000, 400},
                          {"frames longer than the kept order", 66000, 40000, 1u << 30, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937_64 rng(11);
        const auto random_draw = [&] {
            // One in twenty has no vertices.
            const uint64_t shape = rng() % c.shapes;
            return MakeDraw(shape, rng() % 20 == 0 ? 0 : 1 + uint32_t(shape % 120));
        };
        std::vector<Draw> frame(c.draws);
        for (Draw& d : frame)
            d = random_draw();
        History h(c.capacity);
        ReferenceHistory reference(c.capacity);
        uint64_t matched = 0;
        for (int f = 0; f < c.frames; ++f) {
            SCOPED_TRACE(f);
            for (size_t i = 0; i < frame.size(); ++i) {
                const History::Result r = h.Prepare(frame[i]);
                ASSERT_EQ(r, reference.Prepare(frame[i])) << "draw " << i;
                matched += r.previous_base != 0;
            }
            h.NextFrame();
            reference.NextFrame();
            // Next frame: the same draws most of the time, else one changed, added or dropped at a random place.
            const size_t at = rng() % frame.size();
            switch (rng() % 8) {
            case 0: frame[at] = random_draw(); break;
            case 1: frame.insert(frame.begin() + ptrdiff_t(at), random_draw()); break;
            case 2: if (frame.size() > 1) frame.erase(frame.begin() + ptrdiff_t(at)); break;
            case 3: frame.push_back(random_draw()); break;
            default: break;
            }
        }
        EXPECT_EQ(h.with_history, matched);
        EXPECT_GT(matched, 0u);
    }
}

// A draw that differs from last frame's draw at the same place in any one field is another draw: it finds no base
// of last frame, while the draws around it, which are last frame's, still do.
TEST(MotionHistory, ADrawDifferingInOneFieldIsNotLastFramesDraw) {
    const std::pair<const char*, void (*)(Draw&)> changes[] = {
        {"vs_hash", [](Draw& d) { d.vs_hash ^= 1; }},
        {"vertex_buffer_hash", [](Draw& d) { d.vertex_buffer_hash ^= 1ull << 63; }},
        {"index_address", [](Draw& d) { d.index_address += 4; }},
        {"index_hash", [](Draw& d) { d.index_hash ^= 1ull << 40; }},
        {"count", [](Draw& d) { ++d.count; }},
        {"instances", [](Draw& d) { ++d.instances; }},
        {"first_instance", [](Draw& d) { ++d.first_instance; }},
        {"first_vertex", [](Draw& d) { ++d.first_vertex; }},
        {"span", [](Draw& d) { ++d.span; }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        History h(4096);
        const Draw draws[] = {MakeDraw(1, 10), MakeDraw(2, 20), MakeDraw(3, 30)};
        for (const Draw& d : draws)
            h.Prepare(d);
        h.NextFrame();
        Draw changed = draws[1];
        change(changed);
        EXPECT_NE(h.Prepare(draws[0]).previous_base, 0u);
        EXPECT_EQ(h.Prepare(changed).previous_base, 0u);
        EXPECT_NE(h.Prepare(draws[2]).previous_base, 0u);
        EXPECT_EQ(h.unmatched, 4u);  // the first frame's three and the changed draw
    }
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
