// The graphics command stream in the null-GPU configuration (no rasterizer) and against a recording rasterizer.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/switches.h"
#include "core/libraries/gnmdriver/gnm_builders.h"
#include "core/libraries/videoout/video_out_port.h"
#include "tests/video_core/amdgpu/cp_test_support.h"
#include "video_core/amdgpu/liverpool_packets.h"

namespace {

using namespace cp_test;
using AmdGpu::Liverpool;
using Platform::InterruptId;

// Submits hand-built PM4 packets to a command processor and checks what they leave behind: values
// in local variables, registers, interrupt counts, or the text of calls noted by a recorder. A
// stream expected to finish goes through Run; a test that must catch it blocked calls SubmitGfx
// itself, sleeps, changes the awaited value and then polls for idle. No rasterizer is present
// until AttachRecorder installs one, and if UseDrawPipe was called on it, its in-order work stays
// queued until RunQueued. Processor state carries over between the submissions of one test, so
// several loops reset what they are about to compare.
constexpr std::uint32_t Eop = 0x47;

// An EventWriteEop of `data_select` and `int_select` to `address`.
Stream& EventWriteEop(Stream& s, const void* address, std::uint32_t data_select, std::uint32_t int_select,
                      std::uint32_t lo, std::uint32_t hi) {
    // The third dword shares its space: address bits 32 to 47 at the bottom, the interrupt select
    // from bit 24, the data select from bit 29. Data select 1 with interrupt select 2 adds
    // 0x22000000. The 0xFFFF mask keeps higher address bits out of the selects.
    return s.Packet(Eop, {0x504, Lo(address), (Hi(address) & 0xFFFF) | (int_select << 24) | (data_select << 29), lo,
                          hi});
}

// GoogleTest builds a new fixture for each test, so registers, hints and recorded calls do not
// carry over from one test to the next.
class GraphicsStream : public ::testing::Test {
protected:
    // A failed ASSERT_TRUE returns from Run alone, not from the test that called it, so the checks
    // after a timed-out stream still execute and may report follow-on failures.
    void Run(const Stream& dcb, const Stream& ccb = {}) {
        liverpool.SubmitGfx(dcb.Span(), ccb.Span());
        ASSERT_TRUE(WaitIdle(liverpool));
        // One round trip through the command thread after the idle poll; callers then read
        // registers and plain variables which that thread wrote.
        liverpool.SendCommand<true>([] {});
    }
    // Hands the recording rasterizer to the command thread; it outlives the command processor (declared first).
    void AttachRecorder() {
        // The pointer is stored from the command thread, the same thread that uses it while it
        // processes packets, so the store cannot race with a packet.
        liverpool.SendCommand<true>([&] { liverpool.rasterizer = &rasterizer; });
    }

    RecordingRasterizer rasterizer;
    Liverpool liverpool;
};

TEST_F(GraphicsStream, EndOfPipeFencesWriteTheirSelectedValue) {
    struct Case {
        std::uint32_t data_select;
        std::uint64_t expected;  // 0: any non-zero clock value
        std::uint32_t bytes;
    };
    // The fence starts as all 0xAA bytes, so bytes that were not written stay recognisable: select
    // 0 leaves all eight, select 1 replaces the low dword alone (0xAAAAAAAA11223344), and select 2
    // stores both dwords.
    const Case cases[] = {{0, 0xAAAAAAAAAAAAAAAAull, 0}, {1, 0xAAAAAAAA11223344ull, 4},
                          {2, 0x5566778811223344ull, 8}, {3, 0, 8}, {4, 0, 8}};
    for (const Case& c : cases) {
        alignas(8) std::uint64_t fence = 0xAAAAAAAAAAAAAAAAull;
        Stream s;
        EventWriteEop(s, &fence, c.data_select, 0, 0x11223344, 0x55667788);
        Run(s);
        if (c.expected != 0) {
            EXPECT_EQ(fence, c.expected) << "data select " << c.data_select;
        } else {
            // A clock value cannot be predicted, so these cases only require that the fill pattern
            // is gone and that the result is not zero.
            EXPECT_NE(fence, 0xAAAAAAAAAAAAAAAAull) << "data select " << c.data_select;
            EXPECT_NE(fence, 0u) << "data select " << c.data_select;
        }
    }
}

// Without a rasterizer the interrupt is raised at once: before the next packet runs.
TEST_F(GraphicsStream, EndOfPipeInterruptRunsBeforeTheNextPacket) {
    alignas(8) std::uint32_t fence = 0;
    alignas(8) std::uint32_t later = 0;
    // Starts at a value other than the expected 0, so a handler that never ran cannot pass for one
    // that saw the later write still missing.
    std::atomic<std::uint32_t> later_seen{0xFFFFFFFF};
    std::atomic<std::uint32_t> fence_seen{0};
    // Its address serves as the key of the registration; Unregister below must be given the same
    // one.
    const int owner = 0;
    auto* irq = Common::Singleton<Platform::IrqController>::Instance();
    irq->Register(
        InterruptId::GfxEop,
        [&](InterruptId) {
            // The handler samples both words while the interrupt is being delivered: the fence
            // must already hold 7, and the word of the following WriteData must still be 0.
            fence_seen = __atomic_load_n(&fence, __ATOMIC_RELAXED);
            later_seen = __atomic_load_n(&later, __ATOMIC_RELAXED);
        },
        &owner);
    Stream s;
    EventWriteEop(s, &fence, 1, 2, 7, 0).Packet(PM4ItOpcode::WriteData, {0x500, Lo(&later), Hi(&later), 9});
    Run(s);
    // The handler captures locals by reference, so it has to be removed before they go out of
    // scope.
    irq->Unregister(InterruptId::GfxEop, &owner);
    EXPECT_EQ(fence_seen.load(), 7u);
    EXPECT_EQ(later_seen.load(), 0u);
    EXPECT_EQ(later, 9u);
}

TEST_F(GraphicsStream, FlipMarkerRaisesTheFlipInterruptAtOnce) {
    IrqCounter flips(InterruptId::GfxFlip);
    Stream s;
    // The first body dword is what turns this Nop into a flip request. The count must be exactly
    // 1, so a second signal for the same packet would fail as well.
    s.Packet(PM4ItOpcode::Nop, {0x68750776, 0});
    Run(s);
    EXPECT_EQ(flips.count.load(), 1);
}

TEST_F(GraphicsStream, SemaphoreWaitsUntilAnotherThreadSignals) {
    LowMemory low;
    // Nothing is stored here before the submission: the test relies on the fresh mapping reading
    // as zero, which makes the wait block.
    std::uint64_t& semaphore = *low.As<std::uint64_t>();
    alignas(8) std::uint32_t after = 0;
    Stream s;
    // The packet has room for address bits 32 to 39 only, hence the 0xFF mask and the low mapping.
    // With the top three bits clear the packet is a wait.
    s.Packet(PM4ItOpcode::MemSemaphore, {Lo(&semaphore), Hi(&semaphore) & 0xFF})
        .Packet(PM4ItOpcode::WriteData, {0x500, Lo(&after), Hi(&after), 1});
    liverpool.SubmitGfx(s.Span(), {});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(__atomic_load_n(&after, __ATOMIC_RELAXED), 0u);
    // A passing wait takes one from the count. Storing 2 makes that visible as 1 afterwards, which
    // a wait that cleared the semaphore would not leave.
    __atomic_store_n(&semaphore, 2, __ATOMIC_RELAXED);
    ASSERT_TRUE(WaitIdle(liverpool));
    EXPECT_EQ(__atomic_load_n(&semaphore, __ATOMIC_RELAXED), 1u);
    EXPECT_EQ(after, 1u);

    // Signals: add one, or store one with bit 20.
    Stream signal;
    // A 6 in the top three bits makes the packet a signal: the 1 left by the wait becomes 2.
    signal.Packet(PM4ItOpcode::MemSemaphore, {Lo(&semaphore), (Hi(&semaphore) & 0xFF) | (6u << 29)});
    Run(signal);
    EXPECT_EQ(semaphore, 2u);
    Stream store_one;
    // Starting from 2, storing one gives 1 where adding one would give 3, so the two signal forms
    // cannot be confused.
    store_one.Packet(PM4ItOpcode::MemSemaphore, {Lo(&semaphore), (Hi(&semaphore) & 0xFF) | (6u << 29) | (1u << 20)});
    Run(store_one);
    EXPECT_EQ(semaphore, 1u);
}

TEST_F(GraphicsStream, CondExecSkipsItsDwordsWhenTheFlagIsZero) {
    for (const std::uint8_t flag : {std::uint8_t{0}, std::uint8_t{1}}) {
        // The eight-byte alignment leaves the low three bits of the address dword zero. The flag
        // is the first byte, and the bytes around it are zero.
        alignas(8) std::uint8_t flag_byte[4] = {flag, 0, 0, 0};
        Stream s;
        // Five dwords to skip: a SetContextReg of one value (0xA100 = 5) and a Nop of one body dword.
        s.Packet(PM4ItOpcode::CondExec, {Lo(flag_byte), Hi(flag_byte), 5})
            .Packet(PM4ItOpcode::SetContextReg, {0x100, 5})
            .Packet(PM4ItOpcode::Nop, {0})
            .Packet(PM4ItOpcode::SetContextReg, {0x101, 6});
        // The same processor serves both passes, so the register is cleared first; a skipped write
        // must then leave 0 and an executed one 5.
        liverpool.regs[0xA100] = 0;
        Run(s);
        EXPECT_EQ(liverpool.regs[0xA100], flag ? 5u : 0u);
        EXPECT_EQ(liverpool.regs[0xA101], 6u);
    }
}

TEST_F(GraphicsStream, WaitRegMemTests) {
    struct Case {
        std::uint32_t function, value, reference, mask;
        bool passes;
    };
    // Read from the table, the functions are 0 always, 1 less, 2 less or equal, 3 equal, 4 not
    // equal, 5 greater or equal, 6 greater, with the value on the left. The mask applies before
    // the comparison: 0x106 under 0xFF is 6 and equals the reference. The last row would pass if
    // 0xFFFFFFFF were taken as -1.
    const Case cases[] = {
        {0, 5, 9, 0xFF, true},          {1, 5, 6, 0xFF, true},   {1, 6, 6, 0xFF, false},
        {2, 6, 6, 0xFF, true},          {2, 7, 6, 0xFF, false},  {3, 0x106, 6, 0xFF, true},
        {3, 5, 6, 0xFF, false},         {4, 5, 6, 0xFF, true},   {4, 6, 6, 0xFF, false},
        {5, 6, 6, 0xFF, true},          {5, 5, 6, 0xFF, false},  {6, 7, 6, 0xFF, true},
        {6, 6, 6, 0xFF, false},         {1, 0xFFFFFFFF, 1, 0xFFFFFFFF, false},  // unsigned compare
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AmdGpu::TestWaitRegMem(c.function, c.value, c.reference, c.mask), c.passes)
            << c.function << " " << c.value << " " << c.reference;
    }
}

// Each wait holds the stream until its condition holds: the register wait until the masked register equals the
// reference, then the memory wait until the word reaches it; only then does the packet behind them run.
TEST_F(GraphicsStream, WaitRegMemBlocksUntilItsConditionHolds) {
    alignas(8) std::uint32_t word = 1;
    alignas(8) std::uint32_t after = 0;
    liverpool.SendCommand<true>([&] { liverpool.regs[0xC24C] = 0x30; });
    Stream s;
    // The first dword carries the comparison in its low bits, and 0x10 marks a memory address:
    // 0x03 is equality on a register, 0x15 is greater or equal on memory. The register starts at
    // 0x30, which the mask 0xF0 leaves at 0x30, not 0x40, so the stream stops here first.
    s.Packet(PM4ItOpcode::WaitRegMem, {0x03, 0xC24C, 0, 0x40, 0xF0, 4})  // register: equal under the mask
        .Packet(PM4ItOpcode::WaitRegMem, {0x15, Lo(&word), Hi(&word), 2, 0xFFFFFFFF, 4})  // memory: >= 2
        .Packet(PM4ItOpcode::WriteData, {0x500, Lo(&after), Hi(&after), 1});
    liverpool.SubmitGfx(s.Span(), {});
    // Sleeping first gives a wait that passes wrongly the time to show itself. Both conditions are
    // needed: the processor still busy, and the final packet not yet run.
    const auto still_waiting = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return !liverpool.IsGpuIdle() && __atomic_load_n(&after, __ATOMIC_RELAXED) == 0;
    };
    EXPECT_TRUE(still_waiting()) << "neither condition holds";
    __atomic_store_n(&word, 2, __ATOMIC_RELAXED);
    EXPECT_TRUE(still_waiting()) << "the memory condition holds, the register one does not";
    // The word has to drop back to 1 before the register changes. Left at 2, the memory wait would
    // pass at once and the next check would fail.
    __atomic_store_n(&word, 1, __ATOMIC_RELAXED);
    // This blocking call returns only if the command thread still serves commands while its stream
    // is stuck in a wait.
    liverpool.SendCommand<true>([&] { liverpool.regs[0xC24C] = 0x4F; });  // 0x40 under the mask
    EXPECT_TRUE(still_waiting()) << "past the register wait, the memory wait holds";
    // Storing 3 instead of the reference 2 shows that the memory test is greater or equal, not
    // equality.
    __atomic_store_n(&word, 3, __ATOMIC_RELAXED);
    ASSERT_TRUE(WaitIdle(liverpool));
    EXPECT_EQ(__atomic_load_n(&after, __ATOMIC_RELAXED), 1u);
}

// A wait on a display buffer's label blocks on the port instead of polling, and passes once the label is written
// and the port notified.
TEST_F(GraphicsStream, WaitOnAVideoOutLabelBlocksOnThePort) {
    Libraries::VideoOut::VideoOutPort port;
    // Any value but the awaited 0 would do; it makes the wait block from the start.
    port.buffer_labels[3] = 1;
    liverpool.vo_port = &port;
    std::uint64_t* label = &port.buffer_labels[3];
    Stream s;
    s.Packet(PM4ItOpcode::WaitRegMem, {0x13, Lo(label), Hi(label), 0, 0xFFFFFFFF, 4});
    liverpool.SubmitGfx(s.Span(), {});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(liverpool.IsGpuIdle());
    {
        // The label changes under the port's mutex and the notification follows, so a waiter that
        // tests the label under that mutex cannot miss the change between its test and its sleep.
        std::scoped_lock lock{port.vo_mutex};
        port.buffer_labels[3] = 0;
    }
    port.label_cv.notify_one();
    ASSERT_TRUE(WaitIdle(liverpool));
    // The port is a local and is destroyed before the fixture's processor, so the pointer must not
    // stay behind.
    liverpool.vo_port = nullptr;
}

TEST_F(GraphicsStream, SetBaseAndDispatchDirectUpdateTheirState) {
    AttachRecorder();
    Stream s;
    // Of the high dword 0xAB0012 the low 16 bits count, which gives the base 0x12'0000'1000. Both
    // DispatchIndirect packets carry 0 in their own second dword, yet the second one dispatches:
    // the initiator stored by the preceding DispatchDirect decides.
    s.Packet(PM4ItOpcode::SetBase, {1, 0x1000, 0xAB0012})
        .Packet(PM4ItOpcode::DispatchDirect, {4, 5, 6, 0})  // initiator bit 0 clear: no dispatch
        .Packet(PM4ItOpcode::DispatchIndirect, {8, 0})      // the initiator still says no
        .Packet(PM4ItOpcode::DispatchDirect, {1, 2, 3, 1})
        .Packet(PM4ItOpcode::DispatchIndirect, {8, 0});
    Run(s);
    EXPECT_EQ(liverpool.indirect_args_addr, 0x12'0000'1000ull);
    const auto& block = liverpool.ComputeBlock(0);
    // The block holds the initiator first and then the three dimensions, all from the second
    // DispatchDirect; the indirect packet after it has not overwritten the initiator.
    EXPECT_EQ((std::array<std::uint32_t, 4>{block[0], block[1], block[2], block[3]}),
              (std::array<std::uint32_t, 4>{1, 1, 2, 3}));
    EXPECT_EQ(rasterizer.Calls(), (std::vector<std::string>{"DispatchDirect", "DispatchIndirect 0x1200001000 8 12"}));
}

TEST_F(GraphicsStream, DrawsReachTheRasterizerWithTheirArguments) {
    AttachRecorder();
    Stream s;
    // The base set here appears as 0x2000 in the indirect calls below. In the first DrawIndirect,
    // 0x10004 and 0x10005 must arrive as 4 and 5, cut to 16 bits.
    s.Packet(PM4ItOpcode::SetBase, {1, 0x2000, 0})
        .Packet(PM4ItOpcode::DrawIndex2, {16, 0, 0, 16, 0})
        .Packet(PM4ItOpcode::DrawIndexAuto, {3, 2})
        .Packet(PM4ItOpcode::DrawIndexOffset2, {16, 7, 16, 0})
        .Packet(PM4ItOpcode::DrawIndirect, {0x10, 0x10004, 0x10005})
        .Packet(PM4ItOpcode::DrawIndexIndirect, {0x20, 4, 5})
        .Packet(PM4ItOpcode::DrawIndirectMulti, {0x30, 4, 5, 9, 24})
        .Packet(PM4ItOpcode::DrawIndexIndirectMulti, {0x40, 4, 5, 3, 28})
        .Packet(0x9D, {0x50, 4, 5, 1u << 30, 6, 0x3000, 0x1, 32})
        .Packet(0x9D, {0x60, 4, 5, 0, 6, 0x3000, 0x1, 32});
    Run(s);
    // The single indirect draws get a count of 1 and a fixed stride, 16 plain or 20 indexed, while
    // the multi forms take both from the packet. For opcode 0x9D, bit 30 of the fourth dword turns
    // on the count address: 0x3000 and 0x1 combine to 0x100003000 in the first packet, and the
    // second, without the bit, reports 0x0.
    EXPECT_EQ(rasterizer.Calls(), (std::vector<std::string>{
                                      "Draw true 0",
                                      "Draw false 0",
                                      "Draw true 7",
                                      "DrawIndirect false 0x2000 16 16 1 0x0 4 5",
                                      "DrawIndirect true 0x2000 32 20 1 0x0 4 5",
                                      "DrawIndirect false 0x2000 48 24 9 0x0 4 5",
                                      "DrawIndirect true 0x2000 64 28 3 0x0 4 5",
                                      "DrawIndirect true 0x2000 80 32 6 0x100003000 4 5",
                                      "DrawIndirect true 0x2000 96 32 6 0x0 4 5",
                                  }));
}

TEST_F(GraphicsStream, ColorAndDepthHintsFollowTheirSetups) {
    struct Case {
        std::uint32_t offset;
        std::uint32_t values;  // the packet's count
        std::uint32_t trailing;  // dwords between the packet and the hint Nop (depth: 12 - 10 = 12 past the end)
        std::uint32_t expected_cb0;
        std::uint32_t expected_db;
    };
    const Case cases[] = {
        {0x318, 11, 0, 0x12345, 0},  // colour target 0, 11 values: the hint
        {0x318, 12, 0, 0, 0},        // other counts clear it
        {0x31F, 4, 0, 0x777, 0},     // the second register group, 4 values
        {0x010, 8, 12, 0, 0xDB},     // depth: 12 dwords past the packet's end
    };
    for (const Case& c : cases) {
        // Both hints start at 0xFFFF, so a hint that was cleared to 0 can be told from one that
        // was never touched.
        liverpool.cb_hints[0] = 0xFFFF;
        liverpool.db_hint = 0xFFFF;
        Stream s;
        // Built by hand because the number of values varies at run time and Packet takes a braced
        // list. The count field is the body length minus one; the body is the offset plus the
        // values, so the field equals the number of values.
        s.dwords.push_back((3u << 30) | (c.values << 16) | (0x69u << 8));
        s.dwords.push_back(c.offset);
        s.dwords.insert(s.dwords.end(), c.values, 0);
        s.dwords.insert(s.dwords.end(), c.trailing, 0x80000000);  // type-2 filler
        const std::uint32_t hint = c.offset == 0x10 ? 0xDB : (c.values == 4 ? 0x777 : 0x12345);
        // A Nop header with one body dword, the hint itself. It is present for the count of 12
        // too, where the expected result is still 0.
        s.Raw({0xC0001000, hint});
        Run(s);
        if (c.offset == 0x10) {
            EXPECT_EQ(liverpool.db_hint, c.expected_db);
        } else {
            EXPECT_EQ(liverpool.cb_hints[0], c.expected_cb0) << c.offset << " " << c.values;
        }
    }
}

TEST_F(GraphicsStream, OcclusionDumpsWriteEveryBackendAndAdvance) {
    alignas(16) std::array<std::uint64_t, 32> results{};
    Stream s;
    // One packet makes eight backends report. Each has a 16-byte slot of two words, so backend 3
    // writes word 6 and leaves word 7 alone.
    s.Packet(PM4ItOpcode::EventWrite, {0x39 | (1u << 8), Lo(results.data()), Hi(results.data())});
    Run(s);
    const std::array<std::uint64_t, 32> first = results;
    Run(s);
    for (std::uint32_t rb = 0; rb < 8; ++rb) {
        EXPECT_EQ(first[2 * rb] >> 63, 1u);
        EXPECT_EQ(first[2 * rb + 1], 0u);
        // Both samples have bit 63 set, so it cancels in the subtraction and leaves the amount by
        // which the counter moved between the two runs.
        EXPECT_EQ(results[2 * rb] - first[2 * rb], 0x2FFFFFFu);
    }
    // Eight slots of two words end at index 15; this first word behind them shows that no ninth
    // backend was written.
    EXPECT_EQ(results[16], 0u);
}

// A WriteData over its own body, as on the compute queues.
TEST_F(GraphicsStream, WriteDataOverItsOwnBodyWritesDwordAfterDword) {
    SelfOverlappingWriteData ib;
    Stream s;
    ib.CallFrom(s);
    Run(s);
    // The first dword, 00 01 02 03, lands two bytes further on and replaces data bytes 4 and 5, so
    // the second dword is read as 02 03 06 07 and not 04 05 06 07.
    EXPECT_EQ(ib.Written(), SelfOverlappingWriteData::kWritten);
}

TEST_F(GraphicsStream, IndirectBufferRunsNestedBeforeTheRest) {
    alignas(8) std::uint32_t label = 0;
    alignas(8) std::uint32_t out = 0;
    Stream ib;
    // The nested buffer stops at its own wait first. If the outer stream went on meanwhile, its
    // WriteData would set `out` during the sleep below.
    ib.Packet(PM4ItOpcode::WaitRegMem, {0x13, Lo(&label), Hi(&label), 1, 0xFFFFFFFF, 4})
        .Packet(PM4ItOpcode::SetContextReg, {0x100, 0x42});
    Stream s;
    s.Packet(PM4ItOpcode::IndirectBuffer, {Lo(ib.dwords.data()), Hi(ib.dwords.data()) & 0xFFFF,
                                           static_cast<std::uint32_t>(ib.dwords.size())})
        .Packet(PM4ItOpcode::WriteData, {0x500, Lo(&out), Hi(&out), 5});
    liverpool.SubmitGfx(s.Span(), {});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(__atomic_load_n(&out, __ATOMIC_RELAXED), 0u);
    __atomic_store_n(&label, 1, __ATOMIC_RELAXED);
    ASSERT_TRUE(WaitIdle(liverpool));
    // This test submits without Run, so it makes the same round trip itself before the plain
    // reads.
    liverpool.SendCommand<true>([] {});
    EXPECT_EQ(liverpool.regs[0xA100], 0x42u);
    EXPECT_EQ(out, 5u);
}

// Register packets that run past register 0xCFFF, and compute user data past the 80-value block, drop the excess.
TEST_F(GraphicsStream, RegisterWritesStayInsideTheirFiles) {
    Stream s;
    // Offset 0xFFE is register 0xCFFE, so 1 and 2 fit and 3 and 4 are dropped. Offset 0x248 is
    // entry 72 of the compute block: of the sixteen values, 1 to 8 fill entries 72 to 79 and 9 to
    // 16 are dropped.
    s.Packet(PM4ItOpcode::SetUconfigReg, {0xFFE, 1, 2, 3, 4})
        .Packet(PM4ItOpcode::SetShReg, {0x248, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    Run(s);
    EXPECT_EQ(liverpool.regs[0xCFFE], 1u);
    EXPECT_EQ(liverpool.regs[0xCFFF], 2u);
    EXPECT_EQ(liverpool.cb_hints, (std::array<std::uint32_t, 8>{}));  // the member after the file
    const auto& block = liverpool.ComputeBlock(0);
    EXPECT_EQ(block[72], 1u);
    EXPECT_EQ(block[79], 8u);
    // The excess values must not run on into the next compute block either.
    EXPECT_EQ(liverpool.ComputeBlock(1), (std::array<std::uint32_t, 80>{}));
}

TEST_F(GraphicsStream, WriteDataAndDmaWithAQueuingRasterizer) {
    // Called before the recorder is attached, so the command thread sees the draw pipe already in
    // place from its first packet.
    rasterizer.UseDrawPipe();
    AttachRecorder();
    alignas(8) std::array<std::uint32_t, 4> out{};
    Stream s;
    s.Packet(PM4ItOpcode::WriteData, {0x500, Lo(out.data()), Hi(out.data()), 1, 2, 3})
        .Packet(PM4ItOpcode::DmaData, {0, 0, 0, 0x3022C, 0, 16});  // ignored
    // The processor goes idle once the stream is parsed, although the write itself still sits in
    // the recorder's queue.
    Run(s);
    // Three dwords are never a pending value, but the rasterizer hears of the write; nothing is written yet.
    EXPECT_EQ(rasterizer.Calls(), (std::vector<std::string>{fmt::format("NotePendingGpuWrite {:#x} 12",
                                                                        reinterpret_cast<std::uintptr_t>(out.data()))}));
    EXPECT_EQ(out[0], 0u);
    liverpool.SendCommand<true>([&] {
        EXPECT_TRUE(liverpool.pending_fences.empty());
        // The recorder's queue has no lock, so it is drained on the command thread, the one that
        // filled it.
        rasterizer.RunQueued();
    });
    EXPECT_EQ(out, (std::array<std::uint32_t, 4>{1, 2, 3, 0}));
}

// DMA selects route to the rasterizer's fills and copies between guest memory and the global data share.
TEST_F(GraphicsStream, DmaSelectsRouteToFillsAndCopies) {
    AttachRecorder();
    struct Case {
        std::uint32_t src_sel, dst_sel;
        const char* call;
    };
    // On both sides, selects 0 and 3 mean memory and 1 means the global data share; source select
    // 2 means immediate data. The high address dwords, 2 for the source and 3 for the destination,
    // show up for memory but not for the share: the destination is 0x300000040 in one case and
    // plain 0x40 in the other.
    const Case cases[] = {
        {2, 1, "FillBuffer 0x40 64 0xabc true"},            // data into GDS
        {0, 1, "CopyBuffer 0x40 0x200001000 64 true false"},  // memory into GDS
        {1, 0, "CopyBuffer 0x300000040 0x1000 64 false true"},  // GDS into memory
        {2, 3, "FillBuffer 0x300000040 64 0xabc false"},    // data into memory
        {3, 0, "CopyBuffer 0x300000040 0x200001000 64 false false"},  // memory to memory
    };
    for (const Case& c : cases) {
        rasterizer.Clear();
        Stream s;
        const std::uint32_t src = c.src_sel == 2 ? 0xABC : 0x1000;
        s.Packet(PM4ItOpcode::DmaData, {(c.src_sel << 29) | (c.dst_sel << 20), src, 2, 0x40, 3, 64});
        Run(s);
        const std::vector<std::string> calls = rasterizer.Calls();
        // The call is searched for and not compared with the whole list, so other notes made for
        // the same packet do not matter.
        EXPECT_NE(std::find(calls.begin(), calls.end(), c.call), calls.end()) << c.call;
    }
}

TEST_F(GraphicsStream, EndOfShaderEventsStoreDataOrTheGlobalDataShare) {
    AttachRecorder();
    alignas(8) std::array<std::uint32_t, 2> out{};
    Stream s;
    // The select in the top bits of the third dword decides what the last dword means: for 2 it is
    // the value to store; for 1 it holds a dword count of 1 above bit 16 and the offset 5 below.
    // The recorder answers a read at offset 5 with 0x6D5 + 5.
    s.Packet(0x48, {0x506, Lo(&out[0]), (Hi(&out[0]) & 0xFFFF) | (2u << 29), 0x77})              // data
        .Packet(0x48, {0x506, Lo(&out[1]), (Hi(&out[1]) & 0xFFFF) | (1u << 29), (1u << 16) | 5});  // one GDS dword
    Run(s);
    EXPECT_EQ(out, (std::array<std::uint32_t, 2>{0x77, 0x6D5 + 5}));
}

// A wait on a fence still queued behind draws sees the value the fence will write, high or low half.
TEST_F(GraphicsStream, WaitsSeePendingFenceValues) {
    rasterizer.UseDrawPipe();
    AttachRecorder();
    alignas(8) std::uint64_t fence = 0;
    // On a little-endian host halves[0] is the low dword and halves[1] the high one, so the two
    // waits cover each half of the 64-bit fence.
    std::uint32_t* halves = reinterpret_cast<std::uint32_t*>(&fence);
    Stream s;
    EventWriteEop(s, &fence, 2, 0, 0x11111111, 0x22222222)
        .Packet(PM4ItOpcode::WaitRegMem, {0x13, Lo(&halves[0]), Hi(&halves[0]), 0x11111111, 0xFFFFFFFF, 4})
        .Packet(PM4ItOpcode::WaitRegMem, {0x13, Lo(&halves[1]), Hi(&halves[1]), 0x22222222, 0xFFFFFFFF, 4});
    Run(s);
    // Memory still holds 0 although both waits have passed, so they cannot have been satisfied by
    // polling it; had they polled, Run would have timed out.
    EXPECT_EQ(fence, 0u);
    liverpool.SendCommand<true>([&] {
        EXPECT_EQ(liverpool.pending_fences.size(), 1u);
        rasterizer.RunQueued();
    });
    EXPECT_EQ(fence, 0x2222222211111111ull);
}

TEST_F(GraphicsStream, GuestMarkersAndThePushColourFromWhereTheBuilderWritesIt) {
    // The switch is on only while the recorder and the second processor are constructed, and is
    // taken back before any packet is submitted. The fixture's own processor was built before this
    // point, hence the separate one.
    setenv("ZELTOR_VK_MARKERS", "1", 1);
    Common::RereadSwitches();
    RecordingRasterizer recorder;
    // Declared after the recorder, so it is destroyed first and its rasterizer pointer stays valid
    // for its whole life.
    Liverpool marked;
    unsetenv("ZELTOR_VK_MARKERS");
    Common::RereadSwitches();
    marked.SendCommand<true>([&] { marked.rasterizer = &recorder; });
    const char text[] = "shadow pass";
    // The length passed is 11, the text without its terminator; the recorded label must come back
    // as those characters with no padding behind them.
    std::vector<std::uint32_t> dcb(Libraries::GnmDriver::ColorMarkerSize(sizeof(text) - 1));
    ASSERT_EQ(Libraries::GnmDriver::sceGnmInsertPushColorMarker(dcb.data(), static_cast<std::uint32_t>(dcb.size()),
                                                                text, 0xFF8040C0),
              0);
    std::vector<std::uint32_t> pop(6);
    ASSERT_EQ(Libraries::GnmDriver::sceGnmInsertPopMarker(pop.data(), 6), 0);
    // The pop marker is appended to the same buffer, so one submission carries both and the
    // recorder must note the insert before the end.
    dcb.insert(dcb.end(), pop.begin(), pop.end());
    marked.SubmitGfx(dcb, {});
    ASSERT_TRUE(WaitIdle(marked));
    EXPECT_EQ(recorder.Calls(), (std::vector<std::string>{"ScopedMarkerInsertColor shadow pass 0xff8040c0 true",
                                                            "ScopeMarkerEnd true"}));
}

}  // namespace
