// A fixed set of 1024 bits, one per 4 KiB page of a 4 MiB guest region. Its callers walk runs of consecutive set
// bits and turn each run into one protection call or one upload, so every query and update works a 64-bit word at a
// time.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace Common {

class BitArray {
public:
    static constexpr size_t kBits = 1024;
    static constexpr size_t kWords = kBits / 64;

    // A maximal run of set bits [start, end).
    struct Range {
        size_t start;
        size_t end;
        bool operator==(const Range&) const = default;
    };

    class Iterator {
    public:
        Iterator(const BitArray& bits, Range range) : bits_(&bits), range_(range) {}
        Range operator*() const { return range_; }
        Iterator& operator++() {
            range_ = bits_->FirstRangeFrom(range_.end);
            return *this;
        }
        bool operator==(const Iterator& other) const { return range_ == other.range_; }

    private:
        const BitArray* bits_;
        Range range_;
    };

    constexpr BitArray() = default;

    Iterator begin() const { return Iterator(*this, FirstRange()); }
    Iterator end() const { return Iterator(*this, {kBits, kBits}); }

    Range FirstRange() const { return FirstRangeFrom(0); }

    Range FirstRangeFrom(size_t from) const {
        if (from >= kBits) return {kBits, kBits};
        size_t w = from / 64;
        uint64_t word = words_[w] & (~uint64_t(0) << (from % 64));
        while (word == 0) {
            if (++w == kWords) return {kBits, kBits};
            word = words_[w];
        }
        const size_t start = w * 64 + std::countr_zero(word);
        // The run ends at the first clear bit at or above start.
        uint64_t clear = ~words_[w] & (~uint64_t(0) << (start % 64));
        while (clear == 0) {
            if (++w == kWords) return {start, kBits};
            clear = ~words_[w];
        }
        return {start, w * 64 + std::countr_zero(clear)};
    }

    Range LastRange() const {
        size_t w = kWords;
        uint64_t word = 0;
        while (word == 0) {
            if (w == 0) return {0, 0};
            word = words_[--w];
        }
        const size_t end = w * 64 + 64 - std::countl_zero(word);
        // The run starts one past the highest clear bit below end.
        const size_t top = end % 64;
        uint64_t clear = ~words_[w] & (top ? (uint64_t(1) << top) - 1 : ~uint64_t(0));
        while (clear == 0) {
            if (w == 0) return {0, end};
            clear = ~words_[--w];
        }
        return {w * 64 + 64 - std::countl_zero(clear), end};
    }

    bool Test(size_t bit) const { return (words_[bit / 64] >> (bit % 64)) & 1; }
    void Set(size_t bit) { words_[bit / 64] |= uint64_t(1) << (bit % 64); }
    void Clear(size_t bit) { words_[bit / 64] &= ~(uint64_t(1) << (bit % 64)); }

    void SetRange(size_t start, size_t end) {
        ForEachWord(start, end, [](uint64_t& word, uint64_t mask) { word |= mask; });
    }
    void ClearRange(size_t start, size_t end) {
        ForEachWord(start, end, [](uint64_t& word, uint64_t mask) { word &= ~mask; });
    }
    // The bits of [start, end) of this array, all others clear.
    BitArray CopyRange(size_t start, size_t end) const {
        BitArray out;
        out.ForEachWord(start, end, [&](uint64_t& word, uint64_t mask) {
            word = words_[&word - out.words_.data()] & mask;
        });
        return out;
    }
    bool AnyInRange(size_t start, size_t end) const {
        if (end > kBits) end = kBits;
        if (start >= end) return false;
        const size_t first = start / 64, last = (end - 1) / 64;
        for (size_t w = first; w <= last; ++w)
            if (words_[w] & Mask(w, start, end)) return true;
        return false;
    }

    bool None() const {
        uint64_t any = 0;
        for (uint64_t word : words_) any |= word;
        return any == 0;
    }
    bool Any() const { return !None(); }
    size_t Count() const {
        size_t n = 0;
        for (uint64_t word : words_) n += std::popcount(word);
        return n;
    }
    void SetAll() { words_.fill(~uint64_t(0)); }
    void ClearAll() { words_.fill(0); }

    BitArray& operator&=(const BitArray& other) {
        for (size_t w = 0; w < kWords; ++w) words_[w] &= other.words_[w];
        return *this;
    }
    BitArray& operator|=(const BitArray& other) {
        for (size_t w = 0; w < kWords; ++w) words_[w] |= other.words_[w];
        return *this;
    }
    BitArray& operator^=(const BitArray& other) {
        for (size_t w = 0; w < kWords; ++w) words_[w] ^= other.words_[w];
        return *this;
    }
    BitArray operator~() const {
        BitArray out;
        for (size_t w = 0; w < kWords; ++w) out.words_[w] = ~words_[w];
        return out;
    }
    friend BitArray operator&(BitArray a, const BitArray& b) { return a &= b; }
    friend BitArray operator|(BitArray a, const BitArray& b) { return a |= b; }
    friend BitArray operator^(BitArray a, const BitArray& b) { return a ^= b; }
    bool operator==(const BitArray&) const = default;

    const std::array<uint64_t, kWords>& Words() const { return words_; }
    // Word w, for readers that look at the bits without the owner's lock (a stale answer is acceptable to them).
    uint64_t Word(size_t w) const { return words_[w]; }

private:
    // The bits of word w that lie in [start, end).
    static uint64_t Mask(size_t w, size_t start, size_t end) {
        const size_t lo = w * 64 < start ? start - w * 64 : 0;
        const size_t hi = end - w * 64 >= 64 ? 64 : end - w * 64;
        const uint64_t upper = hi == 64 ? ~uint64_t(0) : (uint64_t(1) << hi) - 1;
        return upper & (~uint64_t(0) << lo);
    }

    template <typename Func>
    void ForEachWord(size_t start, size_t end, Func&& func) {
        if (end > kBits) end = kBits;
        if (start >= end) return;
        const size_t first = start / 64, last = (end - 1) / 64;
        for (size_t w = first; w <= last; ++w) func(words_[w], Mask(w, start, end));
    }

    std::array<uint64_t, kWords> words_{};
};

}  // namespace Common
