// The least-recently-used list against a std::list model driven by the same random operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <random>
#include <vector>

#include "common/lru_cache.h"

namespace {

TEST(LeastRecentlyUsedCache, FollowsAListModel) {
    Common::LeastRecentlyUsedCache<uint64_t, uint64_t> lru;
    struct Live {
        uint64_t key;
        uint64_t handle;
        uint64_t tick;
    };
    std::list<Live> model;  // least recent first
    // A fixed seed repeats the same operations in each run, so the step a failure prints can be
    // reached again.
    std::mt19937_64 random{7};
    uint64_t now = 0;
    uint64_t next_key = 1;
    for (int step = 0; step < 5000; ++step) {
        const uint32_t op = random() % 4;
        // Touch and free pick an item by random() % model.size(), so an empty model inserts
        // instead and the modulus is not zero.
        if (op == 0 || model.empty()) {
            model.push_back({next_key, lru.Insert(next_key, now), now});
            ++next_key;
        } else if (op == 1) {
            auto it = std::next(model.begin(), random() % model.size());
            lru.Touch(it->handle, now);
            // An item touched again in its own tick keeps its place: with A and B both at tick 4,
            // touching A at 4 leaves it before B, and touching it at 5 moves it behind B.
            if (it->tick < now) {
                Live moved = *it;
                moved.tick = now;
                model.erase(it);
                model.push_back(moved);
            }
        } else if (op == 2) {
            auto it = std::next(model.begin(), random() % model.size());
            lru.Free(it->handle);
            model.erase(it);
        } else {
            ++now;
        }
        if (step % 97 == 0) {
            // A walk below a limit sees the model's prefix of items with a tick at most the limit, and may free.
            const uint64_t limit = now > 3 ? now - 3 : 0;
            std::vector<uint64_t> seen;
            lru.ForEachItemBelow(limit, [&](uint64_t key) { seen.push_back(key); });
            std::vector<uint64_t> expected;
            for (const Live& live : model) {
                // Time does not go back and items join at the end, so ticks do not fall along the
                // model and the first one past the limit ends the prefix.
                if (live.tick > limit)
                    break;
                expected.push_back(live.key);
            }
            ASSERT_EQ(seen, expected) << "step " << step;
        }
    }
    std::vector<uint64_t> order;
    // The whole list, with the items of the last three ticks that the limited walks leave out.
    for (const auto* item = lru.Head(); item != nullptr; item = item->next)
        order.push_back(item->key);
    std::vector<uint64_t> expected;
    for (const Live& live : model)
        expected.push_back(live.key);
    EXPECT_EQ(order, expected);
}

// All five items have tick 0, which a limit of 0 includes. Freeing keys 0, 2 and 4 inside the
// callback must neither end the walk early nor lose 1 and 3.
TEST(LeastRecentlyUsedCache, AWalkMayFreeTheItemItVisits) {
    Common::LeastRecentlyUsedCache<uint64_t, uint64_t> lru;
    std::vector<uint64_t> handles;
    for (uint64_t key = 0; key < 5; ++key)
        handles.push_back(lru.Insert(key, 0));
    lru.ForEachItemBelow(0, [&](uint64_t key) {
        if (key % 2 == 0)
            lru.Free(handles[key]);
    });
    std::vector<uint64_t> left;
    for (const auto* item = lru.Head(); item != nullptr; item = item->next)
        left.push_back(item->key);
    EXPECT_EQ(left, (std::vector<uint64_t>{1, 3}));
    // Freed handles come back oldest freed first.
    EXPECT_EQ(lru.Insert(9, 1), handles[0]);
}

}  // namespace
