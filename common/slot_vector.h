// Stable-id storage with contiguous values: ids stay valid while values move on growth.
//
//   Common::SlotVector<Info> queues{2048};  // ids 0, 1, 2 ... are handed out first
//   const Common::SlotId id = queues.Insert(info);
//   queues[id].pipe_id = 3;
//   queues.Free(id);                         // destroys the value; the id is the next one handed out
//
// Freed ids are reused last-freed-first. Every reference to a value is invalid after an Insert that grows the
// storage (Reserve moves every value). Not synchronised: callers that share one guard it themselves.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "common/assert.h"

namespace Common {

// A slot index; all ones names no slot.
struct SlotId {
    static constexpr std::uint32_t None = 0xFFFFFFFFu;
    std::uint32_t index = None;

    explicit operator bool() const { return index != None; }
    bool operator==(const SlotId&) const = default;
};

template <typename T>
class SlotVector {
public:
    SlotVector() = default;
    explicit SlotVector(std::size_t initial_capacity) { Reserve(initial_capacity); }
    ~SlotVector() {
        ForEachOccupied([this](std::uint32_t id) { values[id].~T(); });
        ::operator delete(values, std::align_val_t{alignof(T)});
    }
    SlotVector(const SlotVector&) = delete;
    SlotVector& operator=(const SlotVector&) = delete;

    // Constructs a value in the most recently freed slot (or the lowest new one), doubling the storage first when
    // no slot is free.
    template <typename... Args>
    SlotId Insert(Args&&... args) {
        if (free_list.empty())
            Reserve(capacity == 0 ? 1 : 2 * capacity);
        const std::uint32_t id = free_list.back();
        free_list.pop_back();
        std::construct_at(values + id, std::forward<Args>(args)...);
        stored_bitset[id / 64] |= std::uint64_t{1} << (id % 64);
        return SlotId{id};
    }

    // Destroys the value and makes its id the next one handed out.
    void Free(SlotId id) {
        values[id.index].~T();
        stored_bitset[id.index / 64] &= ~(std::uint64_t{1} << (id.index % 64));
        free_list.push_back(id.index);
    }

    bool IsAllocated(SlotId id) const {
        return id.index < capacity && (stored_bitset[id.index / 64] >> (id.index % 64)) & 1;
    }

    T& operator[](SlotId id) { return values[id.index]; }
    const T& operator[](SlotId id) const { return values[id.index]; }

    // Grows the storage to `n` values, moving every value to the same id in the new storage. The new ids are
    // handed out lowest first.
    void Reserve(std::size_t n) {
        if (n <= capacity)
            return;
        ASSERT_MSG(n <= SlotId::None, "slot vector of {} values", n);
        T* const grown = static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{alignof(T)}));
        ForEachOccupied([&](std::uint32_t id) {
            std::construct_at(grown + id, std::move(values[id]));
            values[id].~T();
        });
        ::operator delete(values, std::align_val_t{alignof(T)});
        values = grown;
        stored_bitset.resize((n + 63) / 64, 0);
        // The back of the stack is the lowest new id.
        free_list.reserve(free_list.size() + (n - capacity));
        for (std::size_t id = n; id-- > capacity;)
            free_list.push_back(static_cast<std::uint32_t>(id));
        capacity = n;
    }

    std::size_t Size() const { return capacity - free_list.size(); }
    std::size_t Capacity() const { return capacity; }

    // Calls fn(id) for every occupied slot, lowest first.
    template <typename Fn>
    void ForEachOccupied(Fn&& fn) const {
        for (std::size_t word = 0; word < stored_bitset.size(); ++word) {
            for (std::uint64_t bits = stored_bitset[word]; bits != 0; bits &= bits - 1)
                fn(static_cast<std::uint32_t>(word * 64 + std::countr_zero(bits)));
        }
    }

private:
    T* values = nullptr;
    std::size_t capacity = 0;
    std::vector<std::uint64_t> stored_bitset;
    std::vector<std::uint32_t> free_list;
};

}  // namespace Common
