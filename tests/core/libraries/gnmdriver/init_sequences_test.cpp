// Default hardware and context state streams: every stream read back by an independent PM4 walk, and the builders'
// sizes, refusals and SDK selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/libraries/gnmdriver/gnm_init_sequences.h"

namespace {

using namespace Libraries::GnmDriver;
using Stream = std::span<const std::uint32_t>;

// Checks the default-state command streams in two forms: as stored tables, and as the builder
// functions write them into a caller's buffer. Walk decodes packets independently of the library,
// so the tables and the built buffers go through the same structural check, while expected sizes,
// headers and values come from case tables. Buffers are pre-filled with Fill, so a dword that
// still holds it counts as untouched. The last test ties SDK versions to the streams and slice
// sizes they select.
constexpr std::uint32_t Fill = 0x5A5A5A5Au;

// Walks type-3 packets over `stored` dwords of a slice of `slice` dwords. Every packet must have a known opcode and
// fit the stored dwords, except a last Nop, which may run past them but must end exactly at the slice's end. Register
// packets must stay inside their register block. Returns an empty string when the stream reads cleanly.
std::string Walk(Stream stored, std::size_t slice) {
    std::size_t at = 0;
    while (at < stored.size()) {
        const std::uint32_t h = stored[at];
        const std::string where = "packet at dword " + std::to_string(at) + ": ";
        if ((h >> 30) != 3)
            return where + "not type 3";
        if (h & 1)
            return where + "predicated";
        const std::uint32_t op = (h >> 8) & 0xFF;
        // The count field holds the body length minus one, so adding 2 gives the whole packet
        // including its header. 0xC0012800 has count 1 and spans 3 dwords. The result is at least
        // 2, so the walk always advances.
        const std::size_t len = ((h >> 16) & 0x3FFF) + 2;
        const bool compute = (h >> 1) & 1;
        // Stays 0 for packets that write no registers, which skips the range check below.
        std::uint32_t block = 0;
        switch (op) {
        case 0x10:  // Nop
            // Only the Nop's header and first body dword are stored; its count covers the rest of
            // the slice. In CtxInitSequence the Nop at dword 13 has count 0x11, so 19 dwords, and
            // 13 + 19 = 32. Returning here is right because nothing stored can follow it.
            if (at + len > stored.size()) {
                if (at + len != slice)
                    return where + "trailing Nop does not end at the slice end";
                return {};
            }
            break;
        case 0x12:  // ClearState
        case 0x28:  // ContextControl
        case 0x2F:  // NumInstances
        case 0x58:  // AcquireMem
            break;
        case 0x69:  // SetContextReg
            // Limits are relative to the base that the packet's offset counts from. Context
            // offsets start at 0xA000 and shader offsets at 0x2C00, so 0xA000 + 0x3000 and 0x2C00
            // + 0xA400 both end at 0xD000.
            block = 0x3000;
            break;
        case 0x76:  // SetShReg
            block = 0xA400;
            break;
        case 0x79:  // SetUconfigReg
            block = 0x1000;
            break;
        default:
            return where + "unknown opcode " + std::to_string(op);
        }
        // Bit 1 of the header marks a compute packet. Of the opcodes that reach this check, only
        // SetShReg may carry it, as in 0xC0017602, which opens the dispatch stream.
        if (compute && op != 0x76)
            return where + "compute type on a graphics packet";
        // Has to come before the register check, which reads the dword after the header.
        if (at + len > stored.size())
            return where + "runs past the stream";
        if (block != 0) {
            if (len < 3)
                return where + "register packet without a value";
            // The body is one offset dword followed by len - 2 values for consecutive registers.
            // For a context packet, offset 0x2FFF with one value just fits; with two values it
            // fails.
            if (stored[at + 1] + (len - 2) > block)
                return where + "register write outside its block";
        }
        at += len;
    }
    // Reached when no Nop ran past the stored dwords, so the packets themselves must add up to the
    // slice.
    return at == slice ? std::string{} : "stream ends at dword " + std::to_string(at);
}

struct StreamCase {
    const char* name;
    Stream dwords;
    std::size_t size;   // stored dwords
    std::size_t slice;  // dwords the stream covers
    std::uint32_t first;
    std::uint32_t last_header;  // header of the last packet
    std::uint32_t last;
};

TEST(InitSequences, EveryStreamReadsAsWellFormedPm4) {
    const StreamCase cases[] = {
        {"ClearStateSequence", ClearStateSequence, 12, 12, 0xC0012800, 0xC0055800, 0xA},
        {"InitSequence", InitSequence, 117, 117, 0xC0001200, 0xC0017900, 0xE0000000},
        {"InitSequence175", InitSequence175, 117, 117, 0xC0001200, 0xC0017900, 0xE0000000},
        {"InitSequence200", InitSequence200, 120, 120, 0xC0001200, 0xC0017900, 0xE0000000},
        {"InitSequence350", InitSequence350, 126, 126, 0xC0001200, 0xC0016900, 0xFF},
        {"CtxInitSequence", CtxInitSequence, 15, 32, 0xC0012800, 0xC0111000, 0},
        {"CtxInitSequence400", CtxInitSequence400, 98, 256, 0xC0012800, 0xC09E1000, 0},
        {"DispatchInitSequence", DispatchInitSequence, 18, 256, 0xC0017602, 0xC0EE1000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fatal on purpose: the packet loop below indexes by c.size, and the 1.75 comparison
        // relies on both streams having 117 dwords.
        ASSERT_EQ(c.dwords.size(), c.size);
        EXPECT_EQ(Walk(c.dwords, c.slice), "");
        EXPECT_EQ(c.dwords.front(), c.first);
        EXPECT_EQ(c.dwords.back(), c.last);
        std::size_t last_packet = 0;
        // Steps by packet length, leaving last_packet at the final header. It stops even if that
        // packet's length runs past the stored dwords.
        for (std::size_t at = 0; at < c.size; at += ((c.dwords[at] >> 16) & 0x3FFF) + 2)
            last_packet = at;
        EXPECT_EQ(c.dwords[last_packet], c.last_header);
    }
    // The 1.75 stream differs from the base one only in the value written to 0xA293.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < InitSequence.size(); ++i) {
        if (InitSequence[i] != InitSequence175[i]) {
            ++differing;
            // The dword before the differing one must be the register offset, 0x293, which makes
            // the difference the first value of that packet.
            EXPECT_EQ(InitSequence175[i - 1], 0xA293u - 0xA000u);
            EXPECT_EQ(InitSequence175[i], 0x06020000u);
        }
    }
    EXPECT_EQ(differing, 1u);
}

using Builder = std::int32_t (*)(std::uint32_t*, std::uint32_t);

// Each case sets either prefix or whole and leaves the other empty. A whole stream already
// includes the Nop's header and first body dword; a prefix stops just before them.
struct BuilderCase {
    const char* name;
    Builder build;
    Stream prefix;  // what precedes the trailing Nop (empty: see `whole`)
    Stream whole;   // a stored stream copied as is
    std::uint32_t slice;
    std::uint32_t nop_at;
    std::uint32_t nop_header;
    std::vector<std::uint32_t> accepted;
    std::vector<std::uint32_t> refused;
};

std::vector<std::uint32_t> HwPrefix(Stream seq) {
    std::vector<std::uint32_t> v(ClearStateSequence.begin(), ClearStateSequence.end());
    // Skips the sequence's own two-dword ClearState packet (0xC0001200), since ClearStateSequence
    // takes its place. For InitSequence that gives 12 + 117 - 2 = 127 dwords, the index where the
    // Nop starts.
    v.insert(v.end(), seq.begin() + 2, seq.end());
    return v;
}

TEST(InitSequences, BuildersWriteTheirSliceOrNothing) {
    // Kept as named locals because the cases hold only non-owning spans over them.
    const auto hw = HwPrefix(InitSequence), hw175 = HwPrefix(InitSequence175), hw200 = HwPrefix(InitSequence200),
               hw350 = HwPrefix(InitSequence350);
    // Hardware-state builders take any size from 256 up and still return 256, whereas the
    // context-state builders below accept only their exact slice size.
    const std::vector<std::uint32_t> hw_ok{256, 300}, hw_bad{0, 1, 255};
    const BuilderCase cases[] = {
        {"DrawInitDefaultHardwareState", sceGnmDrawInitDefaultHardwareState, hw, {}, 256, 127, 0xC07F1000, hw_ok,
         hw_bad},
        {"DrawInitDefaultHardwareState175", sceGnmDrawInitDefaultHardwareState175, hw175, {}, 256, 127, 0xC07F1000,
         hw_ok, hw_bad},
        {"DrawInitDefaultHardwareState200", sceGnmDrawInitDefaultHardwareState200, hw200, {}, 256, 130, 0xC07C1000,
         hw_ok, hw_bad},
        {"DrawInitDefaultHardwareState350", sceGnmDrawInitDefaultHardwareState350, hw350, {}, 256, 136, 0xC0761000,
         hw_ok, hw_bad},
        {"DispatchInitDefaultHardwareState", sceGnmDispatchInitDefaultHardwareState, {}, DispatchInitSequence, 256, 16,
         0xC0EE1000, hw_ok, hw_bad},
        {"DrawInitToDefaultContextState", sceGnmDrawInitToDefaultContextState, {}, CtxInitSequence, 32, 13,
         0xC0111000, {32}, {0, 31, 33, 256}},
        {"DrawInitToDefaultContextState400", sceGnmDrawInitToDefaultContextState400, {}, CtxInitSequence400, 256, 96,
         0xC09E1000, {256}, {32, 255, 257}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::uint32_t size : c.accepted) {
            SCOPED_TRACE("size " + std::to_string(size));
            // The 16 extra dwords catch writes beyond the size passed in.
            std::vector<std::uint32_t> buf(size + 16, Fill);
            ASSERT_EQ(c.build(buf.data(), size), static_cast<std::int32_t>(c.slice));
            // Counts the Nop's header and its first body dword, the last two dwords a builder
            // writes.
            const std::size_t stored = c.nop_at + 2;
            for (std::size_t i = 0; i < c.prefix.size(); ++i)
                ASSERT_EQ(buf[i], c.prefix[i]) << "dword " << i;
            for (std::size_t i = 0; i < c.whole.size(); ++i)
                ASSERT_EQ(buf[i], c.whole[i]) << "dword " << i;
            if (c.whole.empty())
                EXPECT_EQ(c.prefix.size(), c.nop_at);
            else
                EXPECT_EQ(c.whole.size(), stored);
            EXPECT_EQ(buf[c.nop_at], c.nop_header);
            EXPECT_EQ(buf[c.nop_at + 1], 0u);
            // The Nop's body beyond its first dword and everything past the slice keep the caller's contents.
            for (std::size_t i = stored; i < buf.size(); ++i)
                ASSERT_EQ(buf[i], Fill) << "dword " << i;
            EXPECT_EQ(Walk(Stream(buf.data(), stored), c.slice), "");
        }
        for (std::uint32_t size : c.refused) {
            SCOPED_TRACE("refused size " + std::to_string(size));
            // Larger than the biggest refused size, 257, so a mistaken write still lands inside
            // the buffer and shows up.
            std::vector<std::uint32_t> buf(512, Fill);
            EXPECT_EQ(c.build(buf.data(), size), 0);
            for (std::size_t i = 0; i < buf.size(); ++i)
                ASSERT_EQ(buf[i], Fill) << "dword " << i;
        }
    }
}

TEST(InitSequences, SdkVersionSelectsTheStreams) {
    struct Case {
        std::uint32_t sdk;
        Stream hardware;
        std::uint32_t ctx_size;
        Stream ctx;
    };
    // Versions sit on both sides of each switch: hardware streams change at 0x02000000 and
    // 0x04000000, the context stream only at 0x04000000.
    const Case cases[] = {
        {0, InitSequence, 32, CtxInitSequence},
        {0x01FFFFFF, InitSequence, 32, CtxInitSequence},
        {0x02000000, InitSequence200, 32, CtxInitSequence},
        {0x03FFFFFF, InitSequence200, 32, CtxInitSequence},
        {0x04000000, InitSequence350, 256, CtxInitSequence400},
        {0x04508101, InitSequence350, 256, CtxInitSequence400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("sdk " + std::to_string(c.sdk));
        const Stream hw = HardwareInitSequenceFor(c.sdk);
        // Compares addresses, not contents, so the selected table itself must match; InitSequence
        // and InitSequence175 have equal sizes and differ in one dword.
        EXPECT_EQ(hw.data(), c.hardware.data());
        EXPECT_EQ(hw.size(), c.hardware.size());
        ASSERT_EQ(DrawInitToDefaultContextStateInternalSizeForSdk(c.sdk), c.ctx_size);

        std::vector<std::uint32_t> buf(300, Fill);
        ASSERT_EQ(DrawInitToDefaultContextStateInternalCommandForSdk(c.sdk, buf.data(), c.ctx_size),
                  static_cast<std::int32_t>(c.ctx_size));
        EXPECT_TRUE(std::equal(c.ctx.begin(), c.ctx.end(), buf.begin()));
        // Only the stored dwords are written, 15 of 32 or 98 of 256, so the next one keeps the
        // fill although the call returns the full slice size.
        EXPECT_EQ(buf[c.ctx.size()], Fill);

        // The other generation's slice size is refused.
        std::vector<std::uint32_t> other(300, Fill);
        EXPECT_EQ(DrawInitToDefaultContextStateInternalCommandForSdk(c.sdk, other.data(), c.ctx_size == 32 ? 256 : 32),
                  0);
        EXPECT_EQ(other[0], Fill);
    }
}

}  // namespace
