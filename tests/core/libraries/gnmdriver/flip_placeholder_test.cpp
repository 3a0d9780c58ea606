// The flip placeholder turned into the label write, the flip marker and each kind's own packets; placeholders that
// cannot be patched; and the doorbell's split of a compute ring into the parts it submits.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/libraries/gnmdriver/gnm_compute_queues.h"
#include "core/libraries/gnmdriver/gnm_flip_placeholder.h"

namespace {

using namespace Libraries::GnmDriver;
using Placeholder = std::array<std::uint32_t, FlipPlaceholderDwords>;

constexpr std::uint32_t LabelLow = 0x10002003;  // its two low bits are cleared in the game's label write
constexpr std::uint32_t LabelHigh = 0xABCD1234;
constexpr std::uint32_t LabelValue = 0xCAFEF00D;
// The port's label array; buffer 3's label sits 24 bytes in, and its two low bits are cleared too.
constexpr std::uintptr_t LabelArray = 0x7F1234567002;
constexpr std::uint32_t BufferIndex = 3;

Placeholder MakePlaceholder(std::uint32_t kind, std::uint32_t label_low = LabelLow) {
    Placeholder p;
    for (std::uint32_t i = 0; i < p.size(); ++i)
        p[i] = 0xEE000000 + i;
    p[0] = FlipPlaceholderHeader;
    p[1] = kind;
    p[2] = label_low;
    p[3] = LabelHigh;
    p[4] = LabelValue;
    p[5] = 0x7F;  // end-of-pipe event type: low 6 bits 0x3F
    p[6] = 0x45;  // cache action: low 6 bits 0x05
    return p;
}

// Walks the patched placeholder as type-3 packets: they must tile its 64 dwords exactly and include the flip marker.
std::string WalkPackets(const Placeholder& p) {
    std::uint32_t at = 0;
    bool marker = false;
    while (at < p.size()) {
        const std::uint32_t h = p[at];
        if ((h >> 30) != 3)
            return "dword " + std::to_string(at) + " is not a type-3 header";
        const std::uint32_t length = ((h >> 16) & 0x3FFF) + 2;
        if (((h >> 8) & 0xFF) == 0x10 && at + 1 < p.size() && p[at + 1] == FlipMarker)
            marker = true;
        at += length;
    }
    if (at != p.size())
        return "packets run " + std::to_string(at - p.size()) + " dwords past the placeholder";
    return marker ? "" : "no flip marker";
}

struct PatchCase {
    const char* name;
    std::uint32_t kind;
    std::uint32_t filler;  // the Nop header at dword 5
    std::uint32_t tail_start;
    std::vector<std::uint32_t> tail;
};

TEST(FlipPlaceholder, EachKindBecomesLabelWriteMarkerAndItsPackets) {
    constexpr std::uint32_t eop_event = 0x500 + 0x3F + (0x05 << 12);
    const PatchCase cases[] = {
        {"plain", FlipKindPlain, 0xC0391000, 64, {}},
        {"label", FlipKindLabel, 0xC0341000, 59, {0xC0033700, 0x500, 0x10002000, LabelHigh, LabelValue}},
        {"eop interrupt", FlipKindEopInterrupt, 0xC0331000, 58, {0xC0044700, eop_event, 0, 0x01000000, 0, 0}},
        {"eop label interrupt",
         FlipKindEopLabelInterrupt,
         0xC0331000,
         58,
         {0xC0044700, eop_event, 0x10002000, 0x22001234, LabelValue, 0}},
    };
    for (const PatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t label_low = c.kind == FlipKindLabel ? 0x10002000 : LabelLow;
        Placeholder p = MakePlaceholder(c.kind, label_low);
        const Placeholder original = p;
        ASSERT_EQ(CheckFlipPlaceholder(p), FlipPlaceholderError::None);
        ASSERT_TRUE(PatchFlipPlaceholder(p, LabelArray, BufferIndex));

        const Placeholder::value_type head[] = {0xC0033700, 0x500, 0x34567018, 0x7F12, 1, c.filler, FlipMarker};
        for (std::uint32_t i = 0; i < std::size(head); ++i)
            EXPECT_EQ(p[i], head[i]) << "dword " << i;
        for (std::uint32_t i = std::size(head); i < c.tail_start; ++i)
            EXPECT_EQ(p[i], original[i]) << "dword " << i << " is under the Nop and must keep its contents";
        for (std::uint32_t i = 0; i < c.tail.size(); ++i)
            EXPECT_EQ(p[c.tail_start + i], c.tail[i]) << "dword " << c.tail_start + i;
        EXPECT_EQ(WalkPackets(p), "");
    }
}

TEST(FlipPlaceholder, UnknownKindLeavesEveryDword) {
    Placeholder p = MakePlaceholder(0x68750779);
    const Placeholder original = p;
    EXPECT_EQ(CheckFlipPlaceholder(p), FlipPlaceholderError::None);
    EXPECT_FALSE(PatchFlipPlaceholder(p, LabelArray, BufferIndex));
    EXPECT_EQ(p, original);
}

TEST(FlipPlaceholder, RefusedPlaceholders) {
    struct Case {
        const char* name;
        Placeholder placeholder;
        FlipPlaceholderError error;
    };
    Placeholder no_header = MakePlaceholder(FlipKindPlain);
    no_header[0] = 0xC03D1000;  // a Nop one dword short
    const Case cases[] = {
        {"no placeholder header", no_header, FlipPlaceholderError::NoPlaceholder},
        {"label kind, label not dword aligned", MakePlaceholder(FlipKindLabel, 0x10002002),
         FlipPlaceholderError::MisalignedLabel},
        // Only the plain label kind needs an aligned address; the end-of-pipe kind clears its low bits.
        {"eop label kind, low bits set", MakePlaceholder(FlipKindEopLabelInterrupt, 0x10002003),
         FlipPlaceholderError::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckFlipPlaceholder(c.placeholder), c.error) << c.name;
}

TEST(DoorbellRanges, SplitsTheRingAtTheWrap) {
    struct Case {
        std::uint32_t prev, next, size;
        std::vector<RingRange> ranges;
    };
    const Case cases[] = {
        {0, 256, 1024, {{0, 256}}},
        {256, 0, 1024, {{256, 768}}},  // 0 stands for the end of the ring
        {0, 100, 1024, {{0, 100}}},
        {100, 100, 1024, {}},
        {900, 100, 1024, {{900, 124}, {0, 100}}},  // the write pointer wrapped
        {1024, 100, 1024, {{0, 100}}},             // the previous doorbell reached the end: nothing left there
        {0, 0, 1024, {}},
        {0, 1024, 1024, {{0, 1024}}},
    };
    for (const Case& c : cases) {
        const DoorbellRanges r = RingRangesForDoorbell(c.prev, c.next, c.size);
        ASSERT_EQ(r.count, c.ranges.size()) << c.prev << " to " << c.next;
        for (std::uint32_t i = 0; i < r.count; ++i)
            EXPECT_EQ(r.ranges[i], c.ranges[i]) << c.prev << " to " << c.next << ", part " << i;
    }
}

}  // namespace
