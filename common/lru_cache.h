// A least-recently-used list with stable integer handles: items keep their index for life, so a handle stored in
// the owner (an image's lru_id) stays valid while other items come and go. Touching and freeing are O(1).
//
//   Common::LeastRecentlyUsedCache<SlotId, uint64_t> lru;
//   const uint64_t handle = lru.Insert(id, tick);   // at the most recent end
//   lru.Touch(handle, now);                         // a newer tick moves it to the most recent end
//   lru.ForEachItemBelow(limit, [](SlotId id) {});  // oldest first, while tick <= limit; fn may Free its item
//
// Not synchronised.
#pragma once

#include <cstdint>
#include <deque>
#include <type_traits>

namespace Common {

template <typename K, typename V>
class LeastRecentlyUsedCache {
public:
    struct Item {
        K key;
        V tick;
        Item* next;
        Item* prev;
    };

    // A free handle (the oldest freed one first), or a new item; the caller's key and tick, linked at the most
    // recent end.
    uint64_t Insert(K key, V tick) {
        uint64_t index;
        if (!free_items.empty()) {
            index = free_items.front();
            free_items.pop_front();
        } else {
            index = items.size();
            items.push_back(Item{EmptyKey(), V{}, nullptr, nullptr});
        }
        Item& item = items[index];
        item.key = key;
        item.tick = tick;
        LinkAtTail(&item);
        return index;
    }

    // Stamps the item with `now` when that is newer and makes it the most recent.
    void Touch(uint64_t index, V now) {
        Item& item = items[index];
        if (!(item.tick < now))
            return;
        item.tick = now;
        if (&item == tail)
            return;
        Unlink(&item);
        LinkAtTail(&item);
    }

    void Free(uint64_t index) {
        Unlink(&items[index]);
        free_items.push_back(index);
    }

    // Calls fn(key) for the items from the least recent on, while their tick is at most `limit`.
    template <typename Fn>
    void ForEachItemBelow(V limit, Fn&& fn) {
        using Signed = std::make_signed_t<V>;
        for (Item* item = head; item != nullptr && Signed(item->tick) <= Signed(limit);) {
            Item* const next = item->next;
            fn(item->key);
            item = next;
        }
    }

    const Item& operator[](uint64_t index) const { return items[index]; }
    const Item* Head() const { return head; }
    const Item* Tail() const { return tail; }

private:
    // Zero for an integer key; an id type's default names no slot.
    static K EmptyKey() { return K{}; }
    void LinkAtTail(Item* item) {
        item->prev = tail;
        item->next = nullptr;
        if (tail != nullptr)
            tail->next = item;
        else
            head = item;
        tail = item;
    }
    void Unlink(Item* item) {
        if (item->prev != nullptr)
            item->prev->next = item->next;
        else
            head = item->next;
        if (item->next != nullptr)
            item->next->prev = item->prev;
        else
            tail = item->prev;
        item->next = nullptr;
        item->prev = nullptr;
    }

    std::deque<Item> items;
    std::deque<uint64_t> free_items;
    Item* head = nullptr;
    Item* tail = nullptr;
};

}  // namespace Common
