// The execution-table shaders and their inputs, shared by the tables that check each result against a reference
// and by the runs that compare results with optimisations switched off.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/code_words.h"

namespace gcn_run_test {

inline uint32_t F(float value) {
    return std::bit_cast<uint32_t>(value);
}

// The assembled code of a shader of this directory.
inline std::string Fixture(const std::string& name) {
    return std::string(GCN_RUN_FIXTURE_DIR) + "/" + name + ".bin";
}

inline std::vector<uint32_t> ReadWords(const std::filesystem::path& path) {
    return test_support::ReadWords(path.string());
}

inline int32_t Signed(uint32_t bits) {
    return static_cast<int32_t>(bits);
}

inline uint32_t VectorAluInput(uint32_t id) {
    return F((static_cast<float>(id) - 40.0f) * 0.5f);
}
inline uint32_t ScalarAluInput(uint32_t id) {
    return id * 3;
}
// The value of s8 the scalar-ALU shader reads.
inline constexpr uint32_t kScalarAluS8 = 1000;
inline uint32_t CompareBranchInput(uint32_t id) {
    return static_cast<uint32_t>(int32_t(id * 7 % 23) - 5);
}
inline uint32_t LdsInput(uint32_t id) {
    return id * 2654435761u;
}
inline uint32_t LdsAtomicInput(uint32_t id) {
    return id * id + 3;
}
inline uint32_t LdsHalvesInput(uint32_t id) {
    return id * 0x9E3779B9u;
}
inline uint32_t TableWalkInput(uint32_t id) {
    return id * 5 + 1;
}

// Edge values of the float-to-integer and integer-to-float conversions; one per lane.
inline const std::vector<float> kConversionInputs = {
    0.0f, -0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 1.5f, -1.5f, 2.5f, -2.7f, 255.9f, 16777217.0f,
    2147483520.0f, 2147483648.0f, -2147483648.0f, -2147483904.0f, 4294967040.0f, 4294967296.0f, 1e20f, -1e20f,
    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
    std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::denorm_min(), 1e-30f, -1e-30f,
    std::bit_cast<float>(0xFFFFFFFFu), std::bit_cast<float>(0x7FFFFFFFu), std::bit_cast<float>(0x80000000u),
    std::bit_cast<float>(0x00000001u), std::bit_cast<float>(0x4B800001u), std::bit_cast<float>(0xCF000001u)};

inline uint32_t ConversionInput(uint32_t id) {
    return F(kConversionInputs[id]);
}

// The buffer-atomic shader: every lane applies one atomic of each kind to a single accumulator word per kind and
// records the old values of add, swap and compare-swap.
namespace atomics {

inline constexpr uint32_t kLanes = 128;
inline constexpr uint32_t kCompare = 0x5A5A5A5A;
enum Word : size_t { Add, Smin, Umax, And, Or, Xor, Swap, CmpSwap, kWords };
inline const std::vector<uint32_t> kInitial = {1000, 0, 0x10, 0xFFFF00FF, 0x100, 0x12345678, 0xABCD, kCompare};

// Distinct, non-zero, and x & 31 leaves three bits of four untouched.
inline uint32_t Input(uint32_t id) {
    return id * 4 + 1;
}

// The final words do not depend on the order the lanes ran in and are compared whole; the old values the
// returning atomics hand back do, so they are checked for what every order shares.
inline void ExpectResults(const std::vector<uint32_t>& words, const std::vector<uint32_t>& record) {
    std::vector<uint32_t> input(kLanes);
    for (uint32_t id = 0; id < kLanes; ++id)
        input[id] = Input(id);
    std::vector<uint32_t> want = kInitial;
    for (const uint32_t x : input) {
        const uint32_t hash = x * 2654435761u;
        want[Add] += x;
        want[Smin] = static_cast<uint32_t>(std::min(Signed(want[Smin]), 500 - Signed(x)));
        want[Umax] = std::max(want[Umax], hash);
        want[And] &= ~(1u << (x & 31));
        want[Or] |= 1u << (x & 31);
        want[Xor] ^= hash;
    }

    ASSERT_EQ(words.size(), static_cast<size_t>(kWords));
    ASSERT_EQ(record.size(), kLanes * 3);
    const char* names[kWords] = {"add", "smin", "umax", "and", "or", "xor", "swap", "cmpswap"};
    for (size_t w = Add; w <= Xor; ++w)
        EXPECT_EQ(words[w], want[w]) << names[w];

    // add: taken in the order of their old values, each lane's old value is the previous one's plus its x.
    std::vector<std::pair<uint32_t, uint32_t>> added;  // old value, lane
    for (uint32_t id = 0; id < kLanes; ++id)
        added.emplace_back(record[id * 3], id);
    std::sort(added.begin(), added.end());
    uint32_t running = kInitial[Add];
    for (const auto& [old, id] : added) {
        ASSERT_EQ(old, running) << "add: lane " << id << " got an old value outside the prefix sums";
        running += input[id];
    }
    EXPECT_EQ(running, words[Add]);

    // swap: the old values and the final word are the initial word and every lane's x, each exactly once.
    std::vector<uint32_t> swapped{words[Swap]};
    for (uint32_t id = 0; id < kLanes; ++id)
        swapped.push_back(record[id * 3 + 1]);
    std::vector<uint32_t> swap_want = input;
    swap_want.push_back(kInitial[Swap]);
    std::sort(swapped.begin(), swapped.end());
    std::sort(swap_want.begin(), swap_want.end());
    EXPECT_EQ(swapped, swap_want) << "swap";

    // cmpswap: exactly one lane saw the compare value and stored its x; every other lane saw that x.
    std::vector<uint32_t> winners;
    for (uint32_t id = 0; id < kLanes; ++id) {
        const uint32_t old = record[id * 3 + 2];
        if (old == kCompare)
            winners.push_back(id);
        else
            EXPECT_EQ(old, words[CmpSwap]) << "cmpswap lane " << id;
    }
    ASSERT_EQ(winners.size(), 1u) << "cmpswap";
    EXPECT_EQ(words[CmpSwap], input[winners.front()]) << "cmpswap";
}

}  // namespace atomics

}  // namespace gcn_run_test
