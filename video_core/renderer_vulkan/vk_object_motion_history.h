// The draw history of object motion: which draw of this frame is which draw of the last one (by what it draws and
// its rank among identical draws), the vertex slots each draw takes in the positions buffer, and the gate maps with
// which the rasterizer keeps object motion to draws whose small constants changed. The maps are open-addressing
// hash maps cleared in O(1) by a generation stamp, built for thousands of inserts and a full clear every frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace Vulkan::Motion {

template <typename K, typename V, typename H>
class FlatMap {
public:
    struct Slot {
        K key{};
        V value{};
        uint32_t stamp = 0;
    };

    FlatMap() : slots(64) {}

    // The value of a live equal key, or null.
    V* find(const K& key) {
        const size_t mask = slots.size() - 1;
        for (size_t i = H{}(key) & mask; slots[i].stamp == generation; i = (i + 1) & mask)
            if (slots[i].key == key)
                return &slots[i].value;
        return nullptr;
    }

    // The slot of the key, made with value 0 when new; the bool says whether it was.
    std::pair<Slot*, bool> Insert(const K& key) {
        if (slots.size() < 2 * count + 2)
            Grow();
        const size_t mask = slots.size() - 1;
        size_t i = H{}(key) & mask;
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

class History {
public:
    struct Key {
        Draw draw;
        uint32_t occurrence = 0;
        bool operator==(const Key& o) const {
            return draw.vs_hash == o.draw.vs_hash && draw.vertex_buffer_hash == o.draw.vertex_buffer_hash &&
                   draw.index_address == o.draw.index_address && draw.index_hash == o.draw.index_hash &&
                   draw.count == o.draw.count && draw.instances == o.draw.instances &&
                   draw.first_instance == o.draw.first_instance && draw.first_vertex == o.draw.first_vertex &&
                   draw.span == o.draw.span && occurrence == o.occurrence;
        }
    };
    struct Hash {
        uint64_t operator()(const Key& k) const;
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
        uint64_t operator()(const GateKey& k) const;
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
    // This frame becomes the previous one; the current maps empty without freeing.
    void NextFrame();

    uint64_t draws = 0;
    uint64_t stored = 0;
    uint64_t with_history = 0;
    uint64_t unmatched = 0;
    uint64_t capacity_skips = 0;
    uint64_t invalid = 0;
    uint64_t still = 0;  // counted by the rasterizer's gate
    uint32_t capacity;
    uint32_t used = 0;
    uint64_t frame = 0;  // its parity picks the half of the positions buffer

    FlatMap<Key, uint32_t, Hash> previous, current, occurrences;
    FlatMap<GateKey, uint64_t, GateHash> gate_previous, gate_current;
    FlatMap<GateKey, uint32_t, GateHash> gate_occurrences;
};

}  // namespace Vulkan::Motion
