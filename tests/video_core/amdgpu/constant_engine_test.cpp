// The constant engine beside its draw command buffer, and the command-buffer statistics.
#include <array>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "tests/video_core/amdgpu/cp_test_support.h"
#include "video_core/amdgpu/dcb_stats.h"

namespace {

using namespace cp_test;
using AmdGpu::Liverpool;

constexpr std::uint32_t WriteConstRam = 0x81;
constexpr std::uint32_t DumpConstRam = 0x83;
constexpr std::uint32_t IncrementCeCounter = 0x84;
constexpr std::uint32_t IncrementDeCounter = 0x85;
constexpr std::uint32_t WaitOnCeCounter = 0x86;
constexpr std::uint32_t WaitOnDeCounterDiff = 0x88;

class ConstantEngine : public ::testing::Test {
protected:
    void Run(const Stream& dcb, const Stream& ccb) {
        liverpool.SubmitGfx(dcb.Span(), ccb.Span());
        ASSERT_TRUE(WaitIdle(liverpool));
    }
    Liverpool liverpool;
};

// The constant engine runs only when the draw engine waits for it or ends; each side's wait returns control to the
// other. A wait that would never pass makes the WaitRegMem after it spin, and the test time out.
TEST_F(ConstantEngine, CountersHandControlBetweenTheEngines) {
    alignas(16) std::array<std::uint32_t, 4> dumped{};
    Stream ccb;
    ccb.Packet(WriteConstRam, {16, 0x11, 0x22, 0x33, 0x44})
        .Packet(IncrementCeCounter, {0})
        .Packet(WaitOnDeCounterDiff, {1})  // CE = DE + 1: waits for the draw engine to catch up
        .Packet(IncrementCeCounter, {0})
        .Packet(DumpConstRam, {16, 4, Lo(dumped.data()), Hi(dumped.data())});
    Stream dcb;
    dcb.Packet(PM4ItOpcode::WaitRegMem, {0x13, Lo(dumped.data()), Hi(dumped.data()), 0, 0xFFFFFFFF, 4})  // not yet
        .Packet(IncrementDeCounter, {0})
        .Packet(WaitOnCeCounter, {0})  // resumes the constant engine until CE (2) passes DE (1)
        .Packet(PM4ItOpcode::WaitRegMem, {0x13, Lo(&dumped[3]), Hi(&dumped[3]), 0x44, 0xFFFFFFFF, 4});
    Run(dcb, ccb);
    EXPECT_EQ(dumped, (std::array<std::uint32_t, 4>{0x11, 0x22, 0x33, 0x44}));
    liverpool.SendCommand<true>([&] {
        EXPECT_EQ(liverpool.ce_counter, 2u);
        EXPECT_EQ(liverpool.de_counter, 1u);
    });
}

// Found by fuzzing: the draw engine counts two ahead of the constant engine and waits for it to count, while the
// constant engine waits for the draw engine to come within one of it, which only its own count could bring. That
// once held the command thread for good; the draw engine goes on, and its buffer's end releases the constant engine.
TEST_F(ConstantEngine, EnginesWaitingForEachOtherDoNotHoldTheThread) {
    alignas(16) std::array<std::uint32_t, 1> dumped{};
    alignas(4) std::uint32_t after = 0;
    Stream ccb;
    ccb.Packet(WriteConstRam, {0x200, 7})
        .Packet(IncrementCeCounter, {0})
        .Packet(WaitOnDeCounterDiff, {1})
        .Packet(IncrementCeCounter, {0})
        .Packet(DumpConstRam, {0x200, 1, Lo(dumped.data()), Hi(dumped.data())});
    Stream dcb;
    dcb.Packet(IncrementDeCounter, {0})
        .Packet(IncrementDeCounter, {0})
        .Packet(WaitOnCeCounter, {0})
        .Packet(PM4ItOpcode::WriteData, {0x500, Lo(&after), Hi(&after), 1});
    Run(dcb, ccb);
    EXPECT_EQ(after, 1u);
    EXPECT_EQ(dumped[0], 7u);
}

TEST_F(ConstantEngine, AWaitThatDoesNotNeedTheDrawEngineGoesOn) {
    alignas(16) std::array<std::uint32_t, 2> dumped{};
    Stream ccb;
    ccb.Packet(WriteConstRam, {0x100, 5, 6})
        .Packet(WaitOnDeCounterDiff, {1})  // DE = CE: goes on at once
        .Packet(DumpConstRam, {0x100, 2, Lo(dumped.data()), Hi(dumped.data())});
    Stream dcb;
    dcb.Packet(PM4ItOpcode::WaitRegMem, {0x13, Lo(&dumped[1]), Hi(&dumped[1]), 6, 0xFFFFFFFF, 4});
    Run(dcb, ccb);
    EXPECT_EQ(dumped, (std::array<std::uint32_t, 2>{5, 6}));
}

// Nothing counts the draw engine on once its buffer has ended: the waiting constant engine is released (with a
// warning) and finishes, instead of holding the command thread.
TEST_F(ConstantEngine, AWaitLeftAtTheEndOfTheDrawBufferIsReleased) {
    alignas(16) std::array<std::uint32_t, 1> dumped{};
    Stream ccb;
    ccb.Packet(WriteConstRam, {0, 0x5A})
        .Packet(WaitOnDeCounterDiff, {0})  // never passes
        .Packet(DumpConstRam, {0, 1, Lo(dumped.data()), Hi(dumped.data())});
    Stream dcb;
    dcb.Packet(PM4ItOpcode::Nop, {0});
    Run(dcb, ccb);
    EXPECT_EQ(dumped[0], 0x5Au);

    // The release does not leak into the next submission's constant engine.
    dumped[0] = 0;
    Stream ccb2;
    ccb2.Packet(IncrementCeCounter, {0})
        .Packet(WaitOnDeCounterDiff, {1})
        .Packet(DumpConstRam, {0, 1, Lo(dumped.data()), Hi(dumped.data())});
    Stream dcb2;
    dcb2.Packet(PM4ItOpcode::WaitRegMem, {0x13, Lo(dumped.data()), Hi(dumped.data()), 0, 0xFFFFFFFF, 4})
        .Packet(IncrementDeCounter, {0});
    Run(dcb2, ccb2);
    EXPECT_EQ(dumped[0], 0x5Au);
}

TEST_F(ConstantEngine, IndirectConstantBuffersRunNested) {
    alignas(16) std::array<std::uint32_t, 1> dumped{};
    Stream nested;
    nested.Packet(WriteConstRam, {0x40, 0x77});
    Stream ccb;
    ccb.Packet(0x33, {Lo(nested.dwords.data()), Hi(nested.dwords.data()) & 0xFFFF,
                      static_cast<std::uint32_t>(nested.dwords.size())})
        .Packet(DumpConstRam, {0x40, 1, Lo(dumped.data()), Hi(dumped.data())});
    Stream dcb;
    dcb.Packet(PM4ItOpcode::Nop, {0});
    Run(dcb, ccb);
    EXPECT_EQ(dumped[0], 0x77u);
}

TEST(DcbStatistics, CountsBuffersDrawsAndRegisterWritesBeforeTheFirstDraw) {
    const auto start = std::chrono::steady_clock::now();
    AmdGpu::DcbStats stats(start);
    Stream dcb;
    dcb.Packet(PM4ItOpcode::ClearState, {0})
        .Packet(PM4ItOpcode::SetContextReg, {0x100, 1, 2, 3, 4, 5})
        .Packet(PM4ItOpcode::SetShReg, {0x10, 1, 2})
        .Packet(PM4ItOpcode::DrawIndexAuto, {3, 2})
        .Packet(PM4ItOpcode::SetContextReg, {0x100, 1})  // after the first draw: not counted
        .Packet(PM4ItOpcode::DrawIndexAuto, {3, 2})
        .Packet(PM4ItOpcode::DrawIndex2, {3, 0, 0, 3, 0})
        .Packet(PM4ItOpcode::DispatchDirect, {1, 1, 1, 1})
        .Raw({0x80000000});
    stats.Collect(dcb.Span(), 0);
    Stream empty_ib;
    empty_ib.Packet(PM4ItOpcode::Nop, {0});
    stats.Collect(empty_ib.Span(), 1);

    const AmdGpu::DcbStats::Set& s = stats.Submitted();
    EXPECT_EQ(s.buffers, 1u);
    EXPECT_EQ(s.buffers_with_draws, 1u);
    EXPECT_EQ(s.draws, 3u);
    EXPECT_EQ(s.dispatches, 1u);
    EXPECT_EQ(s.max_draws, 3u);
    EXPECT_EQ(s.clear_state_first, 1u);
    EXPECT_EQ(s.ctx_regs_before_draw, 5u);
    EXPECT_EQ(s.sh_regs_before_draw, 2u);
    EXPECT_EQ(s.dwords, dcb.dwords.size());
    EXPECT_EQ(s.histogram, (std::array<std::uint64_t, 6>{0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(stats.Indirect().histogram, (std::array<std::uint64_t, 6>{1, 0, 0, 0, 0, 0}));

    EXPECT_EQ(stats.Report(start + std::chrono::milliseconds(4999)), "");
    const std::string lines = stats.Report(start + std::chrono::seconds(5));
    EXPECT_NE(lines.find("DCB stats submitted: 0 buffers/s (0 with draws), 1 draws/s, 0 dispatches/s, max 3 draws in "
                         "one buffer, 0 IBs/s, 0 kdw/s; draw buffers: 100% start with ClearState, 5 ctx + 2 sh reg "
                         "writes before first draw; draws/buffer hist 0:0 1-9:1 10-99:0 100-499:0 500-1999:0 "
                         "2000+:0\n"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("DCB stats indirect: 0 buffers/s (0 with draws), 0 draws/s"), std::string::npos) << lines;
    EXPECT_EQ(stats.Submitted().buffers, 0u);  // reset
}

}  // namespace
