// Checks a typed view's accessor against the field it should read: with every other bit set and the field cleared,
// and with the field alone set to all ones, the accessor must give the field's value (plus the field's bias), so a
// wrong offset, width or word shows as a mismatch.
#pragma once

#include <cstdint>
#include <functional>

#include <gtest/gtest.h>

// An accessor's result (a number, flag or enumeration) as the field value it stands for.
template <typename T>
std::uint64_t U(T value) {
    return static_cast<std::uint64_t>(value);
}

template <typename View>
struct FieldCase {
    const char* name;
    unsigned word;
    unsigned first;
    unsigned count;
    std::function<std::uint64_t(const View&)> read;
    std::uint64_t bias = 0;  // added to the raw field, as in "width - 1" fields
};

template <typename View, typename Words>
void CheckField(const FieldCase<View>& c, Words View::*words) {
    using Word = typename Words::value_type;
    const Word mask = static_cast<Word>(((std::uint64_t{1} << c.count) - 1) << c.first);
    SCOPED_TRACE(c.name);

    View cleared{};
    (cleared.*words).fill(static_cast<Word>(~Word{0}));
    (cleared.*words)[c.word] &= static_cast<Word>(~mask);
    EXPECT_EQ(c.read(cleared), c.bias);

    View alone{};
    (alone.*words)[c.word] = mask;
    EXPECT_EQ(c.read(alone), ((std::uint64_t{1} << c.count) - 1) + c.bias);

    // A value with distinct low and high bits catches a field read in pieces or reversed.
    View pattern{};
    const std::uint64_t value = (0x5A5A5A5A5A5A5A5Aull & ((std::uint64_t{1} << c.count) - 1)) | 1;
    (pattern.*words)[c.word] = static_cast<Word>(value << c.first);
    EXPECT_EQ(c.read(pattern), value + c.bias);
}
