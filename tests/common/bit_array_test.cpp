// The page bit array against std::bitset: run queries, range updates and whole-array operations.
#include <gtest/gtest.h>

#include <bitset>
#include <random>
#include <vector>

#include "common/bit_array.h"

namespace {

using Common::BitArray;
using Range = BitArray::Range;
// The table below writes the last bit as 1023 and its end as 1024, so it relies on N being 1024. N
// doubles as the "no run" answer: FirstRange and FirstRangeFrom give {N, N} when they find
// nothing, while LastRange gives {0, 0}.
constexpr size_t N = BitArray::kBits;

// Pairs are half-open: {60, 71} sets bits 60 to 70.
BitArray FromBits(std::initializer_list<std::pair<size_t, size_t>> runs) {
    BitArray bits;
    for (auto [start, end] : runs) bits.SetRange(start, end);
    return bits;
}

std::vector<Range> Runs(const BitArray& bits) {
    std::vector<Range> out;
    for (Range r : bits) out.push_back(r);
    return out;
}

// The runs of a bitset from `from` on, walked bit by bit.
std::vector<Range> ModelRuns(const std::bitset<N>& model, size_t from = 0) {
    std::vector<Range> out;
    // A run that holds `from` is cut to begin there: with bits 0 to 9 set and `from` 5 the result
    // is {5, 10}, which is what FirstRangeFrom must answer too. With `from` equal to N the loop is
    // skipped and there are no runs.
    for (size_t i = from; i < N;) {
        if (!model[i]) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < N && model[j]) ++j;
        out.push_back({i, j});
        // Bit j is clear or past the end, so the walk can resume at j, and neighbouring set bits
        // never end up in two runs.
        i = j;
    }
    return out;
}

TEST(BitArray, RunQueriesAtTheEdges) {
    struct Case {
        const char* name;
        BitArray bits;
        Range first, last;
        std::vector<Range> runs;
    };
    const Case cases[] = {
        {"empty", BitArray{}, {N, N}, {0, 0}, {}},
        {"only the top bit", FromBits({{1023, 1024}}), {1023, 1024}, {1023, 1024}, {{1023, 1024}}},
        {"across a word boundary", FromBits({{60, 71}}), {60, 71}, {60, 71}, {{60, 71}}},
        {"full", FromBits({{0, N}}), {0, N}, {0, N}, {{0, N}}},
        {"several", FromBits({{0, 2}, {5, 6}, {1023, 1024}}), {0, 2}, {1023, 1024}, {{0, 2}, {5, 6}, {1023, 1024}}},
        {"last run reaches bit 0", FromBits({{0, 130}, {700, 701}}), {0, 130}, {700, 701}, {{0, 130}, {700, 701}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.bits.FirstRange(), c.first) << c.name;
        EXPECT_EQ(c.bits.LastRange(), c.last) << c.name;
        EXPECT_EQ(Runs(c.bits), c.runs) << c.name;
    }
    // 5 lies inside the run and 10 is the first clear bit after it. N and 5000 are starts at and
    // past the end, which must give the same answer as finding nothing.
    const BitArray low = FromBits({{0, 10}});
    EXPECT_EQ(low.FirstRangeFrom(5), (Range{5, 10}));
    EXPECT_EQ(low.FirstRangeFrom(10), (Range{N, N}));
    EXPECT_EQ(low.FirstRangeFrom(N), (Range{N, N}));
    EXPECT_EQ(low.FirstRangeFrom(5000), (Range{N, N}));
}

// Random arrays made of runs of random lengths, so that runs start and end at every offset within a word.
TEST(BitArray, MatchesABitsetOverRandomArrays) {
    // The fixed seed makes a failing round number mean the same array on the next run.
    std::mt19937_64 rng(1234);
    for (int round = 0; round < 2000; ++round) {
        BitArray bits;
        std::bitset<N> model;
        const int ops = 1 + int(rng() % 12);
        for (int k = 0; k < ops; ++k) {
            // Modulo N + 1 lets a bound be N, so a range may reach the last bit. Equal bounds give
            // an empty range, which must change nothing.
            const size_t a = rng() % (N + 1), b = rng() % (N + 1);
            const size_t start = std::min(a, b), end = std::max(a, b);
            // Two draws in three set bits; the rest clear them, which cuts holes into runs made by
            // earlier operations.
            const bool set = rng() % 3 != 0;
            if (set)
                bits.SetRange(start, end);
            else
                bits.ClearRange(start, end);
            for (size_t i = start; i < end; ++i) model[i] = set;
        }
        const std::vector<Range> runs = ModelRuns(model);
        ASSERT_EQ(Runs(bits), runs) << "round " << round;
        ASSERT_EQ(bits.FirstRange(), (runs.empty() ? Range{N, N} : runs.front()));
        ASSERT_EQ(bits.LastRange(), (runs.empty() ? Range{0, 0} : runs.back()));
        const size_t from = rng() % (N + 1);
        const std::vector<Range> tail = ModelRuns(model, from);
        ASSERT_EQ(bits.FirstRangeFrom(from), (tail.empty() ? Range{N, N} : tail.front())) << "from " << from;
        ASSERT_EQ(bits.Count(), model.count());
        ASSERT_EQ(bits.None(), model.none());

        const size_t a = rng() % (N + 1), b = rng() % (N + 1);
        const size_t start = std::min(a, b), end = std::max(a, b);
        bool any = false;
        // CopyRange keeps each bit at its own index instead of shifting the range down to 0, so
        // the window is filled at i, not at i - start.
        std::bitset<N> window;
        for (size_t i = start; i < end; ++i) {
            any |= model[i];
            window[i] = model[i];
        }
        ASSERT_EQ(bits.AnyInRange(start, end), any) << start << ".." << end;
        const BitArray copy = bits.CopyRange(start, end);
        for (size_t i = 0; i < N; ++i) ASSERT_EQ(copy.Test(i), window[i]) << i;

        BitArray other;
        std::bitset<N> other_model;
        for (size_t i = 0; i < N; ++i)
            if (rng() % 2) {
                other.Set(i);
                other_model[i] = true;
            }
        const std::pair<BitArray, std::bitset<N>> combos[] = {
            {bits & other, model & other_model},
            {bits | other, model | other_model},
            {bits ^ other, model ^ other_model},
            {~bits, ~model},
        };
        for (const auto& [got, want] : combos)
            for (size_t i = 0; i < N; ++i) ASSERT_EQ(got.Test(i), bool(want[i])) << i;
    }
}

}  // namespace
