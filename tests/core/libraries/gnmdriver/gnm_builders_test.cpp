// The draw, dispatch, wait, marker and VGT builders against their exact dwords. Each slice is decoded by a small PM4
// walker of this file (type-3 header: type in bits 30-31, count in bits 16-29, opcode in bits 8-15), independent of
// the command processor, to check that the packets tile the slice exactly.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/logging/log.h"
#include "core/libraries/gnmdriver/gnm_builders.h"

namespace {

using namespace Libraries::GnmDriver;
using Buffer = std::vector<std::uint32_t>;

// What the caller left in its slice; dwords a builder must not touch keep it.
constexpr std::uint32_t K = 0xDEADBEEF;

// One decoded packet header. Bit 0 of the header gives the predicate flag and bit 1 the compute
// shader type, so 0xC0031503 decodes as opcode 0x15, 5 dwords, predicated, compute.
struct Packet {
    std::uint32_t opcode;
    std::uint32_t dwords;  // header included
    bool predicate;
    bool compute;
};

// Walks a slice of type-3 packets; fails the test on anything else or on a packet running past the slice.
std::vector<Packet> Decode(const Buffer& slice) {
    std::vector<Packet> packets;
    // Dword index of the next header. A last packet that claims more dwords than are left pushes
    // it past the slice size, which ends the loop and makes the final comparison fail.
    std::size_t at = 0;
    while (at < slice.size()) {
        const std::uint32_t h = slice[at];
        EXPECT_EQ(h >> 30, 3u) << "dword " << at;
        // The expectation above only records the failure. Without the break, the count field of a
        // dword that is no type-3 header would still be used as a packet length.
        if ((h >> 30) != 3)
            break;
        // The count field holds the body length minus one, hence the 2 for that one and the
        // header. 0xC0042700 has count 4 and spans 6 dwords; the 0xC0021000 after it has count 2
        // and spans 4, which together fill the 10 dwords of a DrawIndex slice.
        const std::uint32_t dwords = ((h >> 16) & 0x3FFF) + 2;
        packets.push_back({(h >> 8) & 0xFF, dwords, (h & 1) != 0, (h & 2) != 0});
        at += dwords;
    }
    // This also catches a header the builder forgot to write. The filler K has 3 in its top two
    // bits, so it passes the type check, but its count field of 0x1EAD makes a packet of 7855
    // dwords, far past the end of these slices.
    EXPECT_EQ(at, slice.size()) << "packets do not tile the slice";
    return packets;
}

// Reduces the decoded packets to their opcodes in stream order, so that a test can compare the
// packet sequence with a plain list.
std::vector<std::uint32_t> Opcodes(const std::vector<Packet>& packets) {
    std::vector<std::uint32_t> out;
    for (const auto& p : packets)
        out.push_back(p.opcode);
    return out;
}

// Opcode of the packet that pads a slice to its fixed size and that also carries the markers. Its
// body may hold dwords the builder left alone.
constexpr std::uint32_t NOP = 0x10;

// One accepted call. The slice is allocated with the given size, the same size goes to the
// builder, and both the full contents and the packet sequence are compared afterwards.
struct Case {
    const char* name;
    std::uint32_t size;
    std::function<std::int32_t(std::uint32_t*, std::uint32_t)> build;
    // The whole slice as expected after the call. K stands where the builder must leave the
    // caller's dword, typically inside the body of a padding packet.
    Buffer dwords;
    std::vector<std::uint32_t> opcodes;
};

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid.
const std::vector<Case>& Cases() {
    // Register arguments of the indirect draws are offset by a base that depends on the stage: 0
    // for stage 0, 0x4C for 2, 0xCC for 4 and 0x14C for 6. Stage 2 with register 3 gives 0x4F,
    // stage 4 with 15 gives 0xDB, while register 0 is written as plain 0. The multi draws carry
    // the size of one argument record, 16 bytes for four dwords or 20 for the five of an indexed
    // draw. Flag 1 on DrawIndexOffset sets header bit 0, but the flags accepted by DrawIndex and
    // DrawIndexAuto leave no trace in the dwords.
    static const std::vector<Case> cases = {
        {"DrawIndex", 10, [](auto* b, auto s) { return sceGnmDrawIndex(b, s, 300, 0x1'2345'6780ull, 0, 7); },
         {0xC0042700, 300, 0x23456780, 0x1, 300, 0, 0xC0021000, 0, K, K}, {0x27, NOP}},
        {"DrawIndexInitiatorBitsDropped", 10,
         [](auto* b, auto s) { return sceGnmDrawIndex(b, s, 3, 0x1000, 0x80000001, 0); },
         {0xC0042700, 3, 0x1000, 0, 3, 0, 0xC0021000, 0, K, K}, {0x27, NOP}},
        {"DrawIndexAuto", 7, [](auto* b, auto s) { return sceGnmDrawIndexAuto(b, s, 36, 0xE0000001); },
         {0xC0012D00, 36, 2, 0xC0021000, 0, K, K}, {0x2D, NOP}},
        {"DrawIndexOffset", 9, [](auto* b, auto s) { return sceGnmDrawIndexOffset(b, s, 12, 96, 1); },
         {0xC0033501, 96, 12, 96, 0, 0xC0021000, 0, K, K}, {0x35, NOP}},
        {"DrawIndirectStage2", 9, [](auto* b, auto s) { return sceGnmDrawIndirect(b, s, 0x40, 2, 0, 3, 0); },
         {0xC0032400, 0x40, 0, 0x4F, 2, 0xC0021000, 0, K, K}, {0x24, NOP}},
        {"DrawIndirectStage0", 9, [](auto* b, auto s) { return sceGnmDrawIndirect(b, s, 0, 0, 5, 0, 1); },
         {0xC0032401, 0, 5, 0, 2, 0xC0021000, 0, K, K}, {0x24, NOP}},
        {"DrawIndexIndirect", 9, [](auto* b, auto s) { return sceGnmDrawIndexIndirect(b, s, 0x20, 4, 1, 15, 0); },
         {0xC0032500, 0x20, 0xCD, 0xDB, 0, 0xC0021000, 0, K, K}, {0x25, NOP}},
        {"DrawIndirectMulti", 11,
         [](auto* b, auto s) { return sceGnmDrawIndirectMulti(b, s, 0x80, 5, 6, 2, 4, 1); },
         {0xC0052C01, 0x80, 0x14E, 0x150, 5, 16, 2, 0xC0021000, 0, K, K}, {0x2C, NOP}},
        {"DrawIndexIndirectMulti", 11,
         [](auto* b, auto s) { return sceGnmDrawIndexIndirectMulti(b, s, 0x10, 9, 2, 1, 0, 0); },
         {0xC0053800, 0x10, 0x4D, 0, 9, 20, 0, 0xC0021000, 0, K, K}, {0x38, NOP}},
        {"DrawIndexIndirectCountMulti", 16,
         [](auto* b, auto s) {
             // The slice is a 3-dword NOP, a 10-dword draw and another 3-dword NOP, 16 in all. The
             // count address is split into 0x1000 and 2, and because it is not zero the dword
             // before the maximum count is 0x40000000. The next row passes address 0 and expects 0
             // there.
             return sceGnmDrawIndexIndirectCountMulti(b, s, 0x30, 64, 0x2'0000'1000ull, 4, 2, 3, 1);
         },
         {0xC0011000, 0, K, 0xC0089D01, 0x30, 0xCE, 0xCF, 0x40000000, 64, 0x1000, 2, 20, 0, 0xC0011000, 0, K},
         {NOP, 0x9D, NOP}},
        {"DrawIndexIndirectCountMultiNoCountAddress", 16,
         [](auto* b, auto s) { return sceGnmDrawIndexIndirectCountMulti(b, s, 0, 8, 0, 6, 0, 0, 0); },
         {0xC0011000, 0, K, 0xC0089D00, 0, 0, 0, 0, 8, 0, 0, 20, 0, 0xC0011000, 0, K}, {NOP, 0x9D, NOP}},
        {"DispatchDirect", 9, [](auto* b, auto s) { return sceGnmDispatchDirect(b, s, 0x7FFFFFFF, 2, 3, 0x19); },
         {0xC0031503, 0x7FFFFFFF, 2, 3, 0x19, 0xC0021000, 0, K, K}, {0x15, NOP}},
        {"DispatchIndirect", 7, [](auto* b, auto s) { return sceGnmDispatchIndirect(b, s, 0x24, 0x08); },
         {0xC0011602, 0x24, 0x09, 0xC0021000, 0, K, K}, {0x16, NOP}},
        {"DispatchIndirectOnMec", 8,
         [](auto* b, auto s) { return sceGnmDispatchIndirectOnMec(b, s, 0xAB'CDEF'0124ull, 0x11); },
         {0xC0021603, 0xCDEF0124, 0xAB, 0x11, 0xC0021000, 0, K, K}, {0x16, NOP}},
        {"ComputeWaitOnRegister", 14,
         [](auto* b, auto s) { return sceGnmComputeWaitOnAddress(b, s, 0xFFFF, 0xF0, 0xB, 5); },
         {0xC0021000, 0, K, K, 0xC0053C00, 3, 0xFFFF, 0, 5, 0xF0, 10, 0xC0011000, 0, K}, {NOP, 0x3C, NOP}},
        {"ComputeWaitOnMemory", 14,
         [](auto* b, auto s) { return sceGnmComputeWaitOnAddress(b, s, 0x3'0001'0003ull, ~0u, 3, 1); },
         {0xC0021000, 0, K, K, 0xC0053C00, 0x13, 0x00010000, 3, 1, ~0u, 10, 0xC0011000, 0, K}, {NOP, 0x3C, NOP}},
        {"PopMarker", 6, [](auto* b, auto s) { return sceGnmInsertPopMarker(b, s); },
         {0xC0041000, 0x68750002, 0, 0, 0, 0}, {NOP}},
        {"DingDongMarker", 4, [](auto* b, auto s) { return sceGnmInsertDingDongMarker(b, s); },
         {0xC0021000, 0, 0, 0}, {NOP}},
        {"PushMarkerEmpty", 6, [](auto* b, auto s) { return sceGnmInsertPushMarker(b, s, ""); },
         {0xC0041000, 0x68750001, 0, 0, 0, 0}, {NOP}},
        {"PushMarkerFourChars", 9, [](auto* b, auto s) { return sceGnmInsertPushMarker(b, s, "abcd"); },
         {0xC0071000, 0x68750001, 0x64636261, 0, 0, 0, 0, 0, 0}, {NOP}},
        {"SetMarker", 9, [](auto* b, auto s) { return sceGnmInsertSetMarker(b, s, "hello"); },
         {0xC0071000, 0x68750003, 0x6C6C6568, 0x6F, 0, 0, 0, 0, 0}, {NOP}},
        // Text "ab": zero at byte 10, bytes 11..18 kept, colour at bytes 19..22, zeros from byte 23.
        {"PushColorMarker", 9, [](auto* b, auto s) { return sceGnmInsertPushColorMarker(b, s, "ab", 0x11223344); },
         {0xC0071000, 0x6875000E, 0xDE006261, K, 0x44ADBEEF, 0x00112233, 0, 0, 0}, {NOP}},
        {"SetVgtControl", 3, [](auto* b, auto s) { return sceGnmSetVgtControl(b, s, 255, 1, 1); },
         {0xC0016900, 0x2AA, 0x100FF}, {0x69}},
        {"ResetVgtControl", 3, [](auto* b, auto s) { return sceGnmResetVgtControl(b, s); },
         {0xC0016900, 0x2AA, 0xFF}, {0x69}},
    };
    return cases;
}

// Runs the table of accepted calls. The dword comparison pins the encoding, and the decoding pass
// separately checks that the header counts add up to the slice size, which a wrong count copied
// into the table would break.
TEST(GnmBuilders, WriteExactDwordsAndTileTheSlice) {
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.name);
        // Checks the table row itself: a miscounted list of dwords stops here instead of showing
        // up as a builder failure.
        ASSERT_EQ(c.dwords.size(), c.size);
        // Filling with K first lets the comparison below tell a dword that was left alone from one
        // that was written as 0.
        Buffer slice(c.size, K);
        EXPECT_EQ(c.build(slice.data(), c.size), 0);
        EXPECT_EQ(slice, c.dwords);
        EXPECT_EQ(Opcodes(Decode(slice)), c.opcodes);
    }
}

// Header bit 0 follows the caller's flag, while bit 1 follows the kind of packet: the dispatch
// with flag 1 has both set, the draw with flag 0 has neither.
TEST(GnmBuilders, PredicateAndShaderTypeBits) {
    Buffer slice(9, K);
    ASSERT_EQ(sceGnmDispatchDirect(slice.data(), 9, 1, 1, 1, 1), 0);
    auto packets = Decode(slice);
    // Has to stop the test on a mismatch, since the next lines index the first packet.
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_TRUE(packets[0].predicate);
    EXPECT_TRUE(packets[0].compute);
    // Clears the dispatch from the slice, so its header bits cannot be mistaken for those of the
    // draw.
    std::fill(slice.begin(), slice.end(), K);
    ASSERT_EQ(sceGnmDrawIndexOffset(slice.data(), 9, 0, 1, 0), 0);
    packets = Decode(slice);
    EXPECT_FALSE(packets[0].predicate);
    EXPECT_FALSE(packets[0].compute);
}

// One refused call. The builder gets only the buffer because the size is itself one of the
// arguments under test and is written into the lambda.
struct Reject {
    const char* name;
    std::function<std::int32_t(std::uint32_t*)> build;
};

// Several rows sit just past a value that the accepted table uses: register 16 against 15, a
// dispatch count of 0x80000000 against 0x7FFFFFFF, and VGT group 256 against 255. The stage rules
// also differ by entry: DrawIndirect takes stage 0, DrawIndexIndirectMulti refuses it.
TEST(GnmBuilders, RejectedCallsReturnMinusOneAndWriteNothing) {
    const std::vector<Reject> rejects = {
        {"DrawIndexSize", [](auto* b) { return sceGnmDrawIndex(b, 9, 1, 0x1000, 0, 0); }},
        {"DrawIndexNull", [](auto*) { return sceGnmDrawIndex(nullptr, 10, 1, 0x1000, 0, 0); }},
        {"DrawIndexNoAddress", [](auto* b) { return sceGnmDrawIndex(b, 10, 1, 0, 0, 0); }},
        {"DrawIndexFlags", [](auto* b) { return sceGnmDrawIndex(b, 10, 1, 0x1000, 2, 0); }},
        {"DrawIndexAutoFlags", [](auto* b) { return sceGnmDrawIndexAuto(b, 7, 1, 0x10000000); }},
        {"DrawIndexAutoSize", [](auto* b) { return sceGnmDrawIndexAuto(b, 8, 1, 0); }},
        {"DrawIndexOffsetSize", [](auto* b) { return sceGnmDrawIndexOffset(b, 10, 0, 1, 0); }},
        {"DrawIndirectStage", [](auto* b) { return sceGnmDrawIndirect(b, 9, 0, 7, 0, 0, 0); }},
        {"DrawIndirectSgpr", [](auto* b) { return sceGnmDrawIndirect(b, 9, 0, 2, 16, 0, 0); }},
        {"DrawIndexIndirectSgpr", [](auto* b) { return sceGnmDrawIndexIndirect(b, 9, 0, 2, 0, 16, 0); }},
        {"DrawIndirectMultiStage", [](auto* b) { return sceGnmDrawIndirectMulti(b, 11, 0, 1, 7, 0, 0, 0); }},
        {"DrawIndexIndirectMultiStage0", [](auto* b) { return sceGnmDrawIndexIndirectMulti(b, 11, 0, 1, 0, 0, 0, 0); }},
        {"DrawIndexIndirectMultiStage3", [](auto* b) { return sceGnmDrawIndexIndirectMulti(b, 11, 0, 1, 3, 0, 0, 0); }},
        {"DrawIndexIndirectMultiSgpr", [](auto* b) { return sceGnmDrawIndexIndirectMulti(b, 11, 0, 1, 2, 31, 0, 0); }},
        {"CountMultiStage", [](auto* b) { return sceGnmDrawIndexIndirectCountMulti(b, 16, 0, 1, 0, 5, 0, 0, 0); }},
        {"CountMultiSize", [](auto* b) { return sceGnmDrawIndexIndirectCountMulti(b, 15, 0, 1, 0, 4, 0, 0, 0); }},
        {"DispatchDirectX", [](auto* b) { return sceGnmDispatchDirect(b, 9, 0x80000000, 1, 1, 0); }},
        {"DispatchDirectZ", [](auto* b) { return sceGnmDispatchDirect(b, 9, 1, 1, 0xFFFFFFFF, 0); }},
        {"DispatchIndirectSize", [](auto* b) { return sceGnmDispatchIndirect(b, 6, 0, 0); }},
        {"OnMecZero", [](auto* b) { return sceGnmDispatchIndirectOnMec(b, 8, 0, 0); }},
        {"OnMecUnaligned", [](auto* b) { return sceGnmDispatchIndirectOnMec(b, 8, 0x1002, 0); }},
        {"WaitOnAddressSize", [](auto* b) { return sceGnmComputeWaitOnAddress(b, 13, 0x10000, 1, 3, 0); }},
        {"WaitFlipDoneSize", [](auto* b) { return sceGnmInsertWaitFlipDone(b, 8, 0, 0); }},
        {"WaitFlipDoneNull", [](auto*) { return sceGnmInsertWaitFlipDone(nullptr, 7, 0, 0); }},
        {"PushMarkerSize", [](auto* b) { return sceGnmInsertPushMarker(b, 7, ""); }},
        {"PushMarkerNullText", [](auto* b) { return sceGnmInsertPushMarker(b, 6, nullptr); }},
        {"SetMarkerNull", [](auto*) { return sceGnmInsertSetMarker(nullptr, 6, ""); }},
        {"PushColorMarkerSize", [](auto* b) { return sceGnmInsertPushColorMarker(b, 8, "ab", 1); }},
        {"PushColorMarkerNullText", [](auto* b) { return sceGnmInsertPushColorMarker(b, 9, nullptr, 1); }},
        {"PopMarkerSize", [](auto* b) { return sceGnmInsertPopMarker(b, 5); }},
        {"DingDongSize", [](auto* b) { return sceGnmInsertDingDongMarker(b, 3); }},
        {"VgtGroup", [](auto* b) { return sceGnmSetVgtControl(b, 3, 256, 0, 0); }},
        {"VgtPartialVs", [](auto* b) { return sceGnmSetVgtControl(b, 3, 0, 2, 0); }},
        {"VgtWdSwitch", [](auto* b) { return sceGnmSetVgtControl(b, 3, 0, 0, 2); }},
        {"VgtSize", [](auto* b) { return sceGnmSetVgtControl(b, 4, 0, 0, 0); }},
        {"ResetVgtSize", [](auto* b) { return sceGnmResetVgtControl(b, 2); }},
    };
    for (const auto& r : rejects) {
        SCOPED_TRACE(r.name);
        // At 32 dwords the buffer is larger than the biggest size passed in the rows, 16, so a
        // builder that wrote its packet before checking would be seen here. The rows that pass a
        // null buffer leave this one out, so for them the result is the real check.
        Buffer slice(32, K);
        EXPECT_EQ(r.build(slice.data()), -1);
        EXPECT_EQ(slice, Buffer(32, K));
    }
}

// The stub builders, called as a game calls them (a command buffer, its size and the entry's further arguments,
// through the procedure the export table binds): each logs its line, returns 0 and leaves the buffer as it was.
TEST(GnmBuilders, StubsWriteNothing) {
    using GuestCall = std::int32_t (*)(std::uint32_t*, std::uint32_t, std::uint64_t, std::uint64_t);
    // One stub with the start of the log line it must produce.
    struct Stub {
        const char* name;
        // The stubs are declared without parameters, so the table holds them with that type and
        // the loop converts the pointer before the call.
        std::int32_t (*procedure)();
        const char* line;  // after "GPU [Lib.GnmDriver] "
    };
    const Stub stubs[] = {
        {"sceGnmDrawOpaqueAuto", &sceGnmDrawOpaqueAuto, "<Error> "},
        {"sceGnmComputeWaitSemaphore", &sceGnmComputeWaitSemaphore, "<Error> "},
        {"sceGnmInsertSetColorMarker", &sceGnmInsertSetColorMarker, "<Error> "},
        {"sceGnmInsertThreadTraceMarker", &sceGnmInsertThreadTraceMarker, "<Trace> "},
    };
    for (const Stub& stub : stubs) {
        Buffer slice(16, K);
        // Gives the procedure the four-argument type of the guest call; the step through an
        // integer keeps this a plain reinterpretation of the address.
        const auto call = reinterpret_cast<GuestCall>(reinterpret_cast<std::uintptr_t>(stub.procedure));
        // Threshold 0 lets trace lines through and cap 0 switches the repeat limit off. The
        // settings must be in place before the call, since the stub logs during it.
        Common::Log::SetThreshold(0);
        Common::Log::SetRepeatCap(0);
        testing::internal::CaptureStderr();
        const std::int32_t result = call(slice.data(), 16, 0x1234, 0xFF8040C0);
        const std::string out = testing::internal::GetCapturedStderr();
        // Puts the configured log settings back before the checks, so later tests do not inherit
        // the open threshold.
        Common::Log::ReloadSettings();
        EXPECT_EQ(result, 0) << stub.name;
        EXPECT_EQ(slice, Buffer(16, K)) << stub.name;
        // Searching backwards from position 0 can only match at the very start, which makes this a
        // test for the prefix.
        EXPECT_EQ(out.rfind(std::string("GPU [Lib.GnmDriver] ") + stub.line, 0), 0u) << out;
        // The second character of the expected level tells the two message forms apart: E for an
        // error stub, which adds the STUBBED text, T for the trace one.
        const std::string text = stub.line[1] == 'E' ? ": (STUBBED) called\n" : ": called\n";
        EXPECT_NE(out.find(stub.name + text), std::string::npos) << out;
    }
}

// Ties the size helper to the push-marker builder. The builder takes exactly the size computed for
// its text, and the text, its terminator and the zero padding fill the packet.
TEST(GnmBuilders, MarkerSizes) {
    EXPECT_EQ(MarkerSize(0), 6u);
    EXPECT_EQ(MarkerSize(4), 9u);
    for (std::uint32_t len = 0; len < 64; ++len) {
        const std::string text(len, 'x');
        const std::uint32_t size = MarkerSize(len);
        Buffer slice(size, K);
        ASSERT_EQ(sceGnmInsertPushMarker(slice.data(), size, text.c_str()), 0) << len;
        // The count is the slice size minus 2, the reverse of the decoder's rule: 6 dwords for an
        // empty text give 0xC0041000.
        EXPECT_EQ(slice[0], 0xC0001000u | ((size - 2) << 16));
        EXPECT_EQ(Decode(slice).size(), 1u);
        const auto* bytes = reinterpret_cast<const unsigned char*>(slice.data());
        // The text starts after the header and the marker id, at byte 8. Reading it as a C string
        // also depends on the terminator, as the string would otherwise run on into the filler.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 8)), text);
        // The slice started out as K, so zeros up to its last byte show that the builder wrote the
        // padding itself.
        for (std::size_t i = 8 + len; i < size * 4; ++i)
            ASSERT_EQ(bytes[i], 0) << "len " << len << " byte " << i;
        // One dword too many is refused, so a caller cannot simply pass a larger slice.
        EXPECT_EQ(sceGnmInsertPushMarker(slice.data(), size + 1, text.c_str()), -1);
    }
}

// The colour sits where the builder puts it (byte L + 17) and the reader finds it there, for every text length.
TEST(GnmBuilders, PushColorMarkerColourRoundTrips) {
    for (std::uint32_t len = 0; len < 64; ++len) {
        const std::string text(len, 'q');
        const std::uint32_t size = ColorMarkerSize(len);
        // The low bits carry the text length, giving a different colour in each round; a fixed or
        // stale value would not pass.
        const std::uint32_t color = 0xA0B0C000u | len;
        Buffer slice(size, K);
        ASSERT_EQ(sceGnmInsertPushColorMarker(slice.data(), size, text.c_str(), color), 0) << len;
        EXPECT_EQ(Decode(slice).size(), 1u);
        EXPECT_EQ(slice[1], 0x6875000Eu);
        const auto* bytes = reinterpret_cast<const unsigned char*>(slice.data());
        Buffer kept(size, K);
        const auto* kept_bytes = reinterpret_cast<const unsigned char*>(kept.data());
        // For an empty text the terminator is byte 8, bytes 9 to 16 keep the filler, the colour
        // takes bytes 17 to 20 and zeros start at byte 21. A longer text moves all of these by its
        // length.
        EXPECT_EQ(bytes[8 + len], 0);
        for (std::size_t i = len + 9; i < len + 17; ++i)
            EXPECT_EQ(bytes[i], kept_bytes[i]) << "len " << len << " byte " << i;
        std::uint32_t stored;
        // The colour follows the text byte by byte and is usually not aligned to a dword, so it is
        // copied out rather than read through a pointer.
        std::memcpy(&stored, bytes + len + 17, 4);
        EXPECT_EQ(stored, color);
        for (std::size_t i = len + 21; i < size * 4; ++i)
            ASSERT_EQ(bytes[i], 0) << "len " << len << " byte " << i;
        // The reader gets the packet and its bound but no text length, so it has to find the
        // colour from the packet alone. An empty result would not compare equal either.
        EXPECT_EQ(PushColorMarkerColor(slice.data(), size), color) << len;
    }
}

TEST(GnmBuilders, PushColorMarkerReaderRefusesOtherPackets) {
    Buffer slice(9, K);
    ASSERT_EQ(sceGnmInsertPushColorMarker(slice.data(), 9, "ab", 5), 0);
    EXPECT_FALSE(PushColorMarkerColor(slice.data(), 8).has_value());  // packet longer than the bound
    EXPECT_FALSE(PushColorMarkerColor(nullptr, 9).has_value());
    // This marker has the same 9-dword size and the same NOP opcode as the colour marker, so what
    // sets it apart is the id in its second dword, 0x68750001 instead of 0x6875000E.
    ASSERT_EQ(sceGnmInsertPushMarker(slice.data(), 9, "abcd"), 0);
    EXPECT_FALSE(PushColorMarkerColor(slice.data(), 9).has_value());
}

// Address the fake query hands out; a test sets it before calling the builder.
std::uintptr_t fake_labels = 0;
// Stands in for the query the builder uses to find the flip labels. Handle 3 succeeds with a
// positive result and fills the output; other handles return a negative error and leave the output
// alone.
std::int32_t FakeLabelQuery(std::int32_t handle, std::uintptr_t* out) {
    if (handle != 3)
        return static_cast<std::int32_t>(0x8029000B);
    *out = fake_labels;
    return 16;
}

TEST(GnmBuilders, WaitFlipDoneWaitsOnTheBufferLabel) {
    // The address ends in 3, so the alignment mask has a visible effect: adding 16 gives
    // 0x712345683 and masking gives 0x712345680.
    fake_labels = 0x7'1234'5673ull;
    SetBufferLabelAddressQuery(FakeLabelQuery);
    Buffer slice(7, K);
    ASSERT_EQ(sceGnmInsertWaitFlipDone(slice.data(), 7, 3, 2), 0);
    // The 16 is the byte offset for buffer index 2, in line with labels of eight bytes. It is
    // unrelated to the 16 that the fake query returns.
    const std::uint64_t label = (0x7'1234'5673ull + 16) & ~3ull;
    // Waits until the label reads 0: control 0x13 as in the memory wait of the table, the address
    // as 0x12345680 and 7, reference 0 and a full mask. The extra parentheses keep the macro from
    // splitting the braces at their commas.
    EXPECT_EQ(slice, (Buffer{0xC0053C00, 0x13, static_cast<std::uint32_t>(label), 7, 0, 0xFFFFFFFF, 10}));
    EXPECT_EQ(Opcodes(Decode(slice)), (std::vector<std::uint32_t>{0x3C}));
}

// Handle 4 makes the fake query fail, and the builder then ends the process with code 23 instead
// of returning -1 as it does for a bad size. The call runs in a child process, so the test program
// carries on.
TEST(GnmBuildersDeathTest, WaitFlipDoneStopsWhenTheLabelQueryFails) {
    SetBufferLabelAddressQuery(FakeLabelQuery);
    Buffer slice(7, K);
    EXPECT_EXIT(sceGnmInsertWaitFlipDone(slice.data(), 7, 4, 0), ::testing::ExitedWithCode(23), "");
}

// These two draws end the process with code 23 when called, unlike the stubs above, which log and
// return 0.
TEST(GnmBuildersDeathTest, UnbuiltDrawsStop) {
    EXPECT_EXIT(sceGnmDrawIndexMultiInstanced(), ::testing::ExitedWithCode(23), "");
    EXPECT_EXIT(sceGnmDrawIndirectCountMulti(), ::testing::ExitedWithCode(23), "");
}

}  // namespace
