// A vector of records addressed by slot index, reusing freed slots lowest first.
//
//   Common::SlotVector<Info> queues;   // room for 2048 records; doubles when full
//   const auto id = queues.insert(info);  // the lowest free slot
//   queues[id].pipe_id = 3;
//   queues.erase(id);                  // the slot is free; its contents stay until it is reused
//
// Not synchronised: callers that share one guard it themselves.
#pragma once

#include <cstddef>
#include <cstdint>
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
    explicit SlotVector(std::size_t initial_capacity = 2048) {
        values.resize(initial_capacity);
        occupied.resize(initial_capacity, false);
    }

    // Stores `value` in the lowest free slot, growing by doubling when every slot is taken. Returns the slot index.
    std::uint32_t insert(const T& value) {
        const std::uint32_t slot = TakeSlot();
        values[slot] = value;
        return slot;
    }
    // The same for values that can only be moved.
    std::uint32_t insert(T&& value) {
        const std::uint32_t slot = TakeSlot();
        values[slot] = std::move(value);
        return slot;
    }

    // Frees the slot; the record's contents stay until the slot is reused. Freeing a free slot does nothing.
    void erase(std::uint32_t slot) {
        if (slot >= occupied.size() || !occupied[slot]) {
            return;
        }
        occupied[slot] = false;
        --live;
        if (slot < first_free) {
            first_free = slot;
        }
    }

    bool is_allocated(std::uint32_t slot) const {
        return slot < occupied.size() && occupied[slot];
    }

    T& operator[](std::uint32_t slot) {
        ASSERT(slot < values.size());
        return values[slot];
    }
    const T& operator[](std::uint32_t slot) const {
        ASSERT(slot < values.size());
        return values[slot];
    }

    std::size_t size() const {
        return live;
    }
    std::size_t capacity() const {
        return values.size();
    }

private:
    // Marks the lowest free slot taken, growing by doubling when every slot is taken.
    std::uint32_t TakeSlot() {
        std::size_t slot = first_free;
        while (slot < occupied.size() && occupied[slot]) {
            ++slot;
        }
        if (slot == occupied.size()) {
            const std::size_t grown = occupied.empty() ? 1 : occupied.size() * 2;
            values.resize(grown);
            occupied.resize(grown, false);
        }
        occupied[slot] = true;
        first_free = slot + 1;
        ++live;
        return static_cast<std::uint32_t>(slot);
    }

    std::vector<T> values;
    std::vector<bool> occupied;
    std::size_t first_free = 0;  // no free slot lies below this index
    std::size_t live = 0;
};

}  // namespace Common
