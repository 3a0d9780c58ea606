// Stable-id storage: ids in order, last-freed-first reuse, and growth that moves values without losing them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/slot_vector.h"

namespace {

using Common::SlotId;
using Common::SlotVector;

TEST(SlotVector, HandsOutIdsInOrderAndReusesTheLastFreedFirst) {
    SlotVector<int> slots{16};
    for (uint32_t i = 0; i < 12; ++i)
        EXPECT_EQ(slots.Insert(int(i)).index, i);
    slots.Free(SlotId{5});
    slots.Free(SlotId{9});
    EXPECT_FALSE(slots.IsAllocated(SlotId{5}));
    EXPECT_EQ(slots.Insert(90).index, 9u);
    EXPECT_EQ(slots.Insert(50).index, 5u);
    EXPECT_EQ(slots.Insert(12).index, 12u);
    EXPECT_EQ(slots[SlotId{9}], 90);
    EXPECT_EQ(slots.Size(), 13u);
}

// Growth past the reserved count doubles the storage and moves every value to the same id; a value that owns heap
// memory shows a lost or doubled move under the address sanitizer.
TEST(SlotVector, GrowthKeepsIdsAndValues) {
    SlotVector<std::unique_ptr<std::string>> slots{2048};
    for (uint32_t i = 0; i < 2048; ++i)
        slots.Insert(std::make_unique<std::string>(std::to_string(i)));
    const std::string* before = slots[SlotId{7}].get();
    const SlotId grown = slots.Insert(std::make_unique<std::string>("2048"));
    EXPECT_EQ(grown.index, 2048u);
    EXPECT_EQ(slots.Capacity(), 4096u);
    for (uint32_t i = 0; i <= 2048; ++i)
        ASSERT_EQ(*slots[SlotId{i}], std::to_string(i));
    // The owned object stayed where it was; only the owning value moved.
    EXPECT_EQ(slots[SlotId{7}].get(), before);
    EXPECT_EQ(slots.Insert(nullptr).index, 2049u);
}

TEST(SlotVector, DestroysEveryOccupiedValue) {
    auto counter = std::make_shared<int>(0);
    {
        SlotVector<std::shared_ptr<int>> slots{4};
        for (int i = 0; i < 6; ++i)
            slots.Insert(counter);
        slots.Free(SlotId{2});
        EXPECT_EQ(counter.use_count(), 6);
    }
    EXPECT_EQ(counter.use_count(), 1);
}

}  // namespace
