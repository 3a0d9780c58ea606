/*
 * Checks the bytes a Writer puts into an Archive, what a Reader takes back from them, and how
 * reading fails when the data runs out or is malformed. Writer and Reader work on one container
 * through the archive's single offset, so the offset has to go back to 0 between writing and
 * reading. The data holds counts and presence words but no field types, so reads must follow the
 * order of the writes.
 */
#include "common/serdes.h"

#include <array>
#include <bitset>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/logging/log.h"

namespace {

using Serialization::Archive;
using Serialization::Reader;
using Serialization::Writer;

// Copied as a whole, so the padding after b is part of the data and the size check uses
// sizeof(Block), not 4 + 1 + 8.
struct Block {
    uint32_t a;
    uint8_t b;
    uint64_t c;
};

Archive Written(const auto& fill) {
    Archive ar;
    Writer w{ar};
    fill(w);
    // Writing moved the offset to the end; a Reader would find nothing left without this.
    ar.offset = 0;
    return ar;
}

TEST(Serdes, FieldsRoundTripWithTheStatedLayout) {
    const std::vector<uint32_t> words{1, 2, 0xFFFFFFFFu};
    const std::string text = "permutation";
    std::bitset<128> bits;
    bits.set(0).set(5).set(127);
    const Block block{7, 8, 9};
    Archive ar = Written([&](Writer& w) {
        w.WriteBlock<uint32_t>(0xAABBCCDD);
        w.WriteSequence(words);
        w.WriteString(text);
        w.WriteBitset(bits);
        w.WriteOptional(&block);
        w.WriteOptional<Block>(nullptr);
        w.WriteSequence(std::vector<uint32_t>{});
    });
    // The scalar stands alone. The sequence, string and bitset each have an 8-byte count in front,
    // the present block an 8-byte presence word, and the null optional and the empty sequence are
    // just their 8 bytes.
    ASSERT_EQ(ar.container.size(), 4 + (8 + 12) + (8 + 11) + (8 + 128) + (8 + sizeof(Block)) + 8 + 8);
    EXPECT_EQ(ar.container[0], 0xDD);  // little-endian
    EXPECT_EQ(ar.container[4], 3);     // u64 count
    EXPECT_EQ(ar.container[4 + 20 + 19 + 8], '1');  // the highest bit first
    // Bit n is character 127 - n, so bit 5 is character 122, after the 8-byte count.
    EXPECT_EQ(ar.container[4 + 20 + 19 + 8 + 127 - 5], '1');
    EXPECT_EQ(ar.container[4 + 20 + 19 + 136], 40);  // presence word

    Reader r{ar};
    EXPECT_EQ(r.ReadScalar<uint32_t>(), 0xAABBCCDDu);
    std::vector<uint32_t> words_in;
    r.ReadSequence(words_in);
    EXPECT_EQ(words_in, words);
    std::string text_in;
    r.ReadString(text_in);
    EXPECT_EQ(text_in, text);
    std::bitset<128> bits_in;
    r.ReadBitset(bits_in);
    EXPECT_EQ(bits_in, bits);
    Block block_in{};
    EXPECT_TRUE(r.ReadOptional(block_in));
    EXPECT_EQ(block_in.c, 9u);
    EXPECT_FALSE(r.ReadOptional(block_in));
    std::vector<uint32_t> empty;
    r.ReadSequence(empty);
    EXPECT_TRUE(empty.empty());
    // Nothing left over means each read consumed just what its write produced.
    EXPECT_EQ(ar.Remaining(), 0u);
}

// The first write ends at 4, below the size of 8, and leaves it alone. The second ends at 8, which
// grows the container to 12, so the last four bytes stay zero.
TEST(Serdes, AContainerSizedAheadKeepsItsZeroTail) {
    Archive ar;
    ar.container.resize(8);
    Writer w{ar};
    w.WriteBlock<uint32_t>(5);
    w.WriteBlock<uint32_t>(6);  // cursor + 4 reaches the size: grows although it would fit
    EXPECT_EQ(ar.container.size(), 12u);
    EXPECT_EQ(ar.container.back(), 0);
}

TEST(Serdes, ExhaustedDataThrowsWithoutCopyingOrGrowing) {
    Common::Log::SetRepeatCap(0);
    testing::internal::CaptureStderr();
    {
        Archive ar = Written([](Writer& w) { w.WriteBlock<uint64_t>(0x1122334455667788); });
        // Seven of the eight bytes remain: the read must throw and leave the 42 in place rather
        // than copy a part.
        ar.container.pop_back();
        Reader r{ar};
        uint64_t value = 42;
        EXPECT_THROW(r.ReadBlock(value), Serialization::DeserializationError);
        EXPECT_EQ(value, 42u);
    }
    {
        // A huge count fails at the first element past the end, having appended only what the data held.
        Archive ar = Written([](Writer& w) {
            // With 2^64 - 1 as the count, reserving room for it up front would fail with another
            // exception than the expected one.
            w.WriteBlock<uint64_t>(~uint64_t{0});
            w.WriteBlock<uint32_t>(1);
            w.WriteBlock<uint32_t>(2);
        });
        Reader r{ar};
        std::vector<uint32_t> seq;
        EXPECT_THROW(r.ReadSequence(seq), Serialization::DeserializationError);
        EXPECT_EQ(seq, (std::vector<uint32_t>{1, 2}));
    }
    {
        // Unlike a sequence, a string takes nothing when its count exceeds the data.
        Archive ar = Written([](Writer& w) { w.WriteBlock<uint64_t>(~uint64_t{0}); });
        Reader r{ar};
        std::string text;
        EXPECT_THROW(r.ReadString(text), Serialization::DeserializationError);
        EXPECT_TRUE(text.empty());
    }
    {
        Archive ar;
        EXPECT_THROW(ar.Advance(1), Serialization::DeserializationError);
        EXPECT_EQ(ar.offset, 0u);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(Serialization::kCorruptedContainer), std::string::npos) << log;
}

TEST(Serdes, BitsetAndOptionalEdgeCases) {
    const struct {
        std::string text;
        bool valid;
        std::bitset<128> expected;
    } cases[] = {
        {"", true, {}},
        {"101", true, std::bitset<128>(5)},
        {"1" + std::string(127, '0') + "11", true, std::bitset<128>().set(127)},  // 130 characters: the first 128
        {"1021", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A string has the same layout as a bitset, a count and then characters, so it can carry
        // lengths and digits that WriteBitset does not produce. The last character is bit 0, hence
        // "101" reads as 5.
        Archive ar = Written([&](Writer& w) { w.WriteString(c.text); });
        Reader r{ar};
        std::bitset<128> bits;
        if (c.valid) {
            r.ReadBitset(bits);
            EXPECT_EQ(bits, c.expected);
        } else {
            // Caught by hand because the message is checked as well as the type.
            try {
                r.ReadBitset(bits);
                ADD_FAILURE() << "accepted";
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "bitset string ctor has invalid argument");
            }
        }
    }
    Archive ar = Written([](Writer& w) {
        // The writer stores 40 for a present value, yet 7 counts as present too.
        w.WriteBlock<uint64_t>(7);
        w.WriteBlock<uint32_t>(99);
        w.WriteBlock<uint32_t>(0);  // trailing bytes are ignored
    });
    Reader r{ar};
    uint32_t value = 0;
    EXPECT_TRUE(r.ReadOptional(value));
    EXPECT_EQ(value, 99u);
}

}  // namespace
