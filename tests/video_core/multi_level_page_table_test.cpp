// The two-level address index: blocks are made on first write only, and reads never make them.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "video_core/texture_cache/texture_cache.h"

namespace {

using Table = VideoCore::TextureCache::PageTable;
using Common::SlotId;

// An image of 3 MiB starting 64 KiB below 8 GiB lies in the 1 MiB pages 8191 to 8194, which span two blocks.
TEST(MultiLevelPageTable, RangeAcrossABlockBoundary) {
    Table table;
    const uint64_t begin = (8ull << 30) - (64 << 10);
    const uint64_t end = begin + (3ull << 20);
    for (uint64_t page = begin >> 20; page <= (end - 1) >> 20; ++page) {
        table[page].push_back(SlotId{1});
        table[page].push_back(SlotId{2});
    }
    EXPECT_EQ((end - 1) >> 20, 8194u);
    EXPECT_EQ(table.BlockCount(), 2u);
    for (const uint64_t page : {8191ull, 8192ull, 8193ull, 8194ull})
        ASSERT_EQ(table.Find(page)->size(), 2u) << page;
    EXPECT_TRUE(table.Find(8195)->empty());
    EXPECT_EQ(table.Find(8190)->size(), 0u);
    EXPECT_EQ(table.Find(5 << 10), nullptr);
    EXPECT_EQ(table.BlockCount(), 2u);
    // Removing one id keeps the order of the others.
    for (uint64_t page = 8191; page <= 8194; ++page) {
        auto& list = table[page];
        list.erase(std::find(list.begin(), list.end(), SlotId{1}));
        ASSERT_EQ(list.front(), SlotId{2});
    }
}

TEST(MultiLevelPageTable, ListsSpillBeyondSixteenIds) {
    Table table;
    for (uint32_t i = 0; i < 40; ++i)
        table[(1ull << 40 >> 20) - 1].push_back(SlotId{i});
    const auto* list = table.Find((1ull << 40 >> 20) - 1);
    ASSERT_EQ(list->size(), 40u);
    EXPECT_EQ((*list)[39], SlotId{39});
}

}  // namespace
