/*
 * Checks the random source at its two extremes of size, a buffer too large for one kernel call and
 * an empty one.
 */
#include "platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

TEST(random, fills_a_buffer_larger_than_one_host_call) {
    // The kernel gives at most 32 MiB per call.
    std::vector<unsigned char> buffer((size_t{40} << 20) + 17, 0);
    // 40 MiB and 17 bytes need at least two kernel calls, the last of them for an odd remainder.
    ASSERT_EQ(platform::random_bytes(buffer.data(), buffer.size()), 0);
    // A part left unfilled would show as blocks of zeros. Even the last block, just 17 bytes long,
    // is all zero by chance once in 2^136.
    constexpr size_t block = 4096;
    size_t zero_blocks = 0;
    for (size_t at = 0; at < buffer.size(); at += block) {
        const auto end = buffer.begin() + static_cast<ptrdiff_t>(std::min(buffer.size(), at + block));
        if (std::all_of(buffer.begin() + static_cast<ptrdiff_t>(at), end, [](unsigned char b) { return b == 0; })) {
            ++zero_blocks;
        }
    }
    EXPECT_EQ(zero_blocks, 0u);
}

TEST(random, an_empty_request_succeeds) {
    EXPECT_EQ(platform::random_bytes(nullptr, 0), 0);
}

}  // namespace
