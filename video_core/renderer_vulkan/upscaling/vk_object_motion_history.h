// The draw history of object motion: which draw of this frame is which draw of the last one (by what it draws and
// its rank among identical draws), the vertex slots each draw takes in the positions buffer, and the gate maps with
// which the rasterizer keeps object motion to draws whose small constants changed. The maps are open-addressing
// hash maps cleared in O(1) by a generation stamp, built for thousands of inserts and a full clear every frame; a
// frame that repeats last frame's draws in the same order needs none of them until it departs from that order.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace Vulkan::Motion {

// A slot of up to 64 bytes is aligned to its size rounded up to a power of two, so that a probe reads one cache line.
template <typename K, typename V>
constexpr size_t SlotAlignment() {
    struct Plain {
        K key;
        V value;
        uint32_t stamp;
    };
    return sizeof(Plain) <= 64 ? std::bit_ceil(sizeof(Plain)) : alignof(Plain);
}

template <typename K, typename V, typename H>
class FlatMap {
public:
    struct alignas(SlotAlignment<K, V>()) Slot {
        K key{};
        V value{};
        uint32_t stamp = 0;
    };

    FlatMap() : slots(64) {}

    // The value of a live equal key, or null. The overloads taking the hash are for callers that looked up the same
    // key elsewhere already, and must be given H{}(key).
    V* find(const K& key) { return find(key, H{}(key)); }
    V* find(const K& key, uint64_t hash) {
        const size_t mask = slots.size() - 1;
        for (size_t i = hash & mask; slots[i].stamp == generation; i = (i + 1) & mask)
            if (slots[i].key == key)
                return &slots[i].value;
        return nullptr;
    }

    // The slot of the key, made with value 0 when new; the bool says whether it was.
    std::pair<Slot*, bool> Insert(const K& key) { return Insert(key, H{}(key)); }
    std::pair<Slot*, bool> Insert(const K& key, uint64_t hash) {
        if (slots.size() < 2 * count + 2)
            Grow();
        const size_t mask = slots.size() - 1;
        size_t i = hash & mask;
        for (; slots[i].stamp == generation; i = (i + 1) & mask)
            if (slots[i].key == key)
                return {&slots[i], false};
        slots[i] = Slot{key, V{}, generation};
        ++count;
        return {&slots[i], true};
    }

    // Empties the map without touching the slots; once every 2^32 clears the stamps are rewritten.
    void Clear() {
        count = 0;
        if (generation == UINT32_MAX) {
            for (Slot& s : slots)
                s.stamp = 0;
            generation = 1;
        } else {
            ++generation;
        }
    }

    // Starts loading the first slot a lookup of this hash reads, for a caller with other work to do meanwhile.
    void Prefetch(uint64_t hash) const { __builtin_prefetch(&slots[hash & (slots.size() - 1)]); }

    void Swap(FlatMap& other) {
        slots.swap(other.slots);
        std::swap(count, other.count);
        std::swap(generation, other.generation);
    }

    uint64_t Size() const { return count; }
    size_t SlotCount() const { return slots.size(); }
    uint32_t Generation() const { return generation; }
    // For tests of the stamp wrap: the next Clear is the one that rewrites the stamps.
    void SetGenerationForTesting(uint32_t g) {
        for (Slot& s : slots)
            if (s.stamp == generation)
                s.stamp = g;
        generation = g;
    }

private:
    void Grow() {
        std::vector<Slot> old(slots.size() * 2);
        old.swap(slots);
        const uint32_t old_generation = generation;
        generation = 1;
        count = 0;
        for (const Slot& s : old)
            if (s.stamp == old_generation)
                Insert(s.key).first->value = s.value;
    }

    std::vector<Slot> slots;
    uint64_t count = 0;
    uint32_t generation = 1;
};

// The nine fields that say what a draw draws.
struct Draw {
    uint64_t vs_hash = 0;
    uint64_t vertex_buffer_hash = 0;
    uint64_t index_address = 0;
    uint64_t index_hash = 0;
    uint32_t count = 0;
    uint32_t instances = 0;
    uint32_t first_instance = 0;
    uint32_t first_vertex = 0;
    uint32_t span = 0;
    bool operator==(const Draw&) const = default;
};

// Field-by-field mixing of the fields in declaration order (u32 fields zero-extended), then a final mix.
class FieldHash {
public:
    void Add(uint64_t field) { h ^= field + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2); }
    uint64_t Finish() const {
        uint64_t f = h * 0x9E3779B97F4A7C15ull;
        return f ^ (f >> 29);
    }

private:
    uint64_t h = 0;
};

// The draw maps' hashing: fields folded pairwise by 64 x 64 -> 128-bit products, which run side by side where a chain
// of mixing steps would wait for each other, and the rank folded in last, so that a draw's other fields are mixed once
// and each rank adds one step.
namespace DrawHash {
inline uint64_t Fold(uint64_t a, uint64_t b) {
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(p) ^ static_cast<uint64_t>(p >> 64);
}
inline uint64_t Pair(uint32_t low, uint32_t high) {
    return low | uint64_t{high} << 32;
}
inline uint64_t WithRank(uint64_t fields, uint32_t rank) {
    return Fold(fields ^ 0x9E3779B97F4A7C15ull, rank ^ 0xBF58476D1CE4E5B9ull);
}
}  // namespace DrawHash

class History {
public:
    // A draw and its rank among identical draws of the frame. The rank lives in the draw's tail padding, so that a
    // slot of the maps (key, value and stamp) fills exactly one cache line.
    struct Key : Draw {
        uint32_t occurrence = 0;
        bool operator==(const Key&) const = default;
    };
    struct Hash {
        static uint64_t Fields(const Key& k) {
            using namespace DrawHash;
            return Fold(k.vs_hash ^ 0x94D049BB133111EBull, k.vertex_buffer_hash ^ 0xA0761D6478BD642Full) ^
                   Fold(k.index_address ^ 0xE7037ED1A0B428DBull, k.index_hash ^ 0x8EBC6AF09C88C6E3ull) ^
                   Fold(Pair(k.count, k.instances) ^ 0x589965CC75374CC3ull,
                        Pair(k.first_instance, k.first_vertex) ^ 0x1D8E4E27C47D124Full) ^
                   Fold(k.span ^ 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull);
        }
        uint64_t operator()(const Key& k) const { return DrawHash::WithRank(Fields(k), k.occurrence); }
    };
    struct GateKey {
        uint64_t vs_hash = 0;
        uint64_t vertex_buffer_hash = 0;
        uint64_t index_address = 0;
        uint32_t count = 0;
        uint32_t instances = 0;
        uint32_t first_instance = 0;
        uint32_t occurrence = 0;
        bool operator==(const GateKey&) const = default;
    };
    struct GateHash {
        static uint64_t Fields(const GateKey& k) {
            using namespace DrawHash;
            return Fold(k.vs_hash ^ 0x94D049BB133111EBull, k.vertex_buffer_hash ^ 0xA0761D6478BD642Full) ^
                   Fold(k.index_address ^ 0xE7037ED1A0B428DBull, Pair(k.count, k.instances) ^ 0x8EBC6AF09C88C6E3ull) ^
                   Fold(k.first_instance ^ 0x589965CC75374CC3ull, 0x1D8E4E27C47D124Full);
        }
        uint64_t operator()(const GateKey& k) const { return DrawHash::WithRank(Fields(k), k.occurrence); }
    };
    struct Result {
        uint32_t current_base = 0;   // 0: none
        uint32_t previous_base = 0;  // 0: none
        uint32_t span = 0;
        uint32_t instances = 0;
        uint32_t first_vertex = 0;
        uint32_t first_instance = 0;
        bool operator==(const Result&) const = default;
    };

    explicit History(uint32_t capacity);

    // Gives the draw its vertex slots in this frame's half of the positions buffer and finds its place last frame.
    Result Prepare(const Draw& draw);
    // The draw gate: whether the constants of a draw (`key` at rank 0) differ from those of the same draw at the same
    // rank last frame; a draw not seen last frame has not changed. Remembers this frame's constants.
    bool ConstantsChanged(GateKey key, uint64_t constants);
    // This frame becomes the previous one; the current maps empty without freeing.
    void NextFrame();

    uint64_t draws = 0;
    uint64_t stored = 0;
    uint64_t with_history = 0;
    uint64_t unmatched = 0;
    uint64_t capacity_skips = 0;
    uint64_t invalid = 0;
    uint64_t still = 0;  // draws the gate found unchanged
    uint32_t capacity;
    uint32_t used = 0;
    uint64_t frame = 0;  // its parity picks the half of the positions buffer

    FlatMap<Key, uint32_t, Hash> previous, current, occurrences;
    FlatMap<GateKey, uint64_t, GateHash> gate_previous, gate_current;
    FlatMap<GateKey, uint32_t, GateHash> gate_occurrences;

private:
    // A draw of the frame in the order of Prepare: its key, the base it was given in its half of the positions
    // buffer (0: none), which is the same in either half, and the low half of its key's hash, which is all a
    // prefetch of its slots needs (it fills the entry's padding).
    struct Entry {
        Key key;
        uint32_t base = 0;
        uint32_t hash_low = 0;
    };
    // Where the half of the positions buffer that frame `f` writes starts.
    uint32_t HalfStart(uint64_t f) const { return (f & 1) ? capacity : 0; }
    // A draw that is not last frame's draw at the same place: the maps take over from the draw lists.
    void LeaveStep();
    void PrefetchAhead();
    // Prepare for a draw that is not last frame's draw at the same place: its rank and last frame's base from the
    // maps, which it goes into.
    Result PrepareMapped(const Draw& draw);
    // Gives a draw its slots in this frame's half, where its twin of last frame has `previous_base` (0: none), and
    // counts it; current_base 0 when it is invalid or there is no room.
    Result Place(const Draw& draw, uint32_t previous_base);

    // This frame's draws and last frame's, in the order of their Prepare, at most 65,536 of them. While every
    // draw of this frame so far is last frame's draw at the same place (`in_step`), a draw takes its rank and last
    // frame's base from last frame's list and is only counted (`stepped`): this frame's list is the start of last
    // frame's, and neither the draw nor its rank goes into the maps. The first draw that differs copies that start
    // into this frame's list and puts it into the maps, and last frame's list into the previous map when that
    // frame ended in step too (`previous_in_maps` false).
    std::vector<Entry> entries, previous_entries;
    size_t stepped = 0;
    bool in_step = true;
    bool previous_in_maps = true;
};
static_assert(sizeof(FlatMap<History::Key, uint32_t, History::Hash>::Slot) == 64);
static_assert(sizeof(History::Key) == 56);

}  // namespace Vulkan::Motion
