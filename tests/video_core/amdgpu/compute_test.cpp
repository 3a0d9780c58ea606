// The compute queues: rings and their read pointers, packets cut across submissions, dispatch patches, compute
// register writes, release-memory fences, and round-robin progress beside the graphics queue.
#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/video_core/amdgpu/cp_test_support.h"

namespace {

using namespace cp_test;
using AmdGpu::Liverpool;
using Platform::InterruptId;

class ComputeQueues : public ::testing::Test {
protected:
    // Maps a ring of `size` dwords on pipe `pipe`; returns its virtual queue id.
    std::uint32_t MapRing(std::uint32_t size, std::uint32_t pipe = 0) {
        Liverpool::AscQueueInfo info;
        info.map_addr = 0;
        info.read_addr = &read_pointers[next_ring];
        info.ring_size_dw = size;
        info.pipe_id = pipe;
        ++next_ring;
        return liverpool.asc_queues.Insert(info).index + 1;
    }
    std::uint32_t ReadPointer(std::uint32_t vqid) const {
        return __atomic_load_n(&read_pointers[vqid - 1], __ATOMIC_RELAXED);
    }
    void Run(std::uint32_t vqid, std::span<const std::uint32_t> acb) {
        liverpool.SubmitAsc(vqid, acb);
        ASSERT_TRUE(WaitIdle(liverpool));
        liverpool.SendCommand<true>([] {});
    }
    // Hands the recording rasterizer to the command thread; it outlives the command processor (declared first).
    void AttachRecorder() {
        liverpool.SendCommand<true>([&] { liverpool.rasterizer = &rasterizer; });
    }

    std::array<std::uint32_t, 8> read_pointers{};
    std::uint32_t next_ring = 0;
    RecordingRasterizer rasterizer;
    Liverpool liverpool;
};

// A 7-dword packet cut 3 dwords in: the 3 wait in the straddle buffer, the next submission's first 4 complete it and
// it runs before anything else of that submission.
TEST_F(ComputeQueues, APacketCutBySubmissionsRunsWhole) {
    const std::uint32_t vqid = MapRing(1024);
    Stream s;
    s.Packet(PM4ItOpcode::SetShReg, {0x240, 1, 2, 3, 4, 5})  // 7 dwords
        .Packet(PM4ItOpcode::SetShReg, {0x246, 9});
    Run(vqid, std::span(s.dwords).first(3));
    EXPECT_EQ(ReadPointer(vqid), 3u);
    EXPECT_EQ(liverpool.ComputeBlock(vqid)[0x40], 0u);
    Run(vqid, std::span(s.dwords).subspan(3, 4));
    EXPECT_EQ(ReadPointer(vqid), 7u);
    EXPECT_EQ(liverpool.ComputeBlock(vqid)[0x44], 5u);
    Run(vqid, std::span(s.dwords).subspan(7));
    EXPECT_EQ(ReadPointer(vqid), 10u);
    EXPECT_EQ(liverpool.ComputeBlock(vqid)[0x46], 9u);
}

// The rest of a cut packet may itself arrive in pieces: it is gathered until whole.
TEST_F(ComputeQueues, APacketCutAcrossThreeSubmissionsRunsWhole) {
    const std::uint32_t vqid = MapRing(1024);
    Stream s;
    s.Packet(PM4ItOpcode::SetShReg, {0x240, 1, 2, 3, 4, 5, 6, 7, 8});  // 10 dwords
    Run(vqid, std::span(s.dwords).first(2));
    Run(vqid, std::span(s.dwords).subspan(2, 3));
    EXPECT_EQ(ReadPointer(vqid), 5u);
    EXPECT_EQ(liverpool.ComputeBlock(vqid)[0x40], 0u);
    Run(vqid, std::span(s.dwords).subspan(5));
    EXPECT_EQ(ReadPointer(vqid), 10u);
    EXPECT_EQ(liverpool.ComputeBlock(vqid)[0x47], 8u);
}

TEST_F(ComputeQueues, TheReadPointerWrapsAtTheRingSize) {
    const std::uint32_t vqid = MapRing(8);
    read_pointers[vqid - 1] = 6;
    Stream s;
    s.Packet(PM4ItOpcode::Nop, {0, 0}).Packet(PM4ItOpcode::Nop, {0});  // 3 + 2 dwords
    Run(vqid, s.Span());
    EXPECT_EQ(ReadPointer(vqid), 3u);
}

TEST_F(ComputeQueues, ShaderRegisterWritesGoToTheQueueOrTheLiveFile) {
    const std::uint32_t vqid = MapRing(1024);
    const std::uint64_t hash_before = liverpool.state_hash;
    Stream block;
    block.Packet(PM4ItOpcode::SetShReg, {0x240, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    Run(vqid, block.Span());
    EXPECT_EQ(liverpool.ComputeBlock(vqid)[0x4F], 16u);
    EXPECT_EQ(liverpool.regs[0x2E40], 0u);
    EXPECT_EQ(liverpool.state_hash, hash_before);

    // Past the block's end the excess is dropped: the next queue's block stays as it was.
    Stream past;
    past.Packet(PM4ItOpcode::SetShReg, {0x24E, 1, 2, 3, 4});
    Run(vqid, past.Span());
    EXPECT_EQ(liverpool.ComputeBlock(vqid)[0x4F], 2u);
    EXPECT_EQ(liverpool.ComputeBlock(vqid + 1), (std::array<std::uint32_t, 80>{}));

    Stream live;
    live.Packet(PM4ItOpcode::SetShReg, {0x10, 0xABC});
    Run(vqid, live.Span());
    EXPECT_EQ(liverpool.regs[0x2C10], 0xABCu);
    EXPECT_NE(liverpool.state_hash, hash_before);
}

TEST_F(ComputeQueues, ReleaseMemWritesAndRaisesThePipesInterrupt) {
    const std::uint32_t vqid = MapRing(1024, 5);
    IrqCounter pipe5(InterruptId::Compute5RelMem);
    alignas(8) std::uint64_t fence = 0;
    alignas(8) std::uint32_t data[2] = {0, 0};
    Stream s;
    s.Packet(0x49, {0x504, (2u << 24) | (2u << 29), Lo(&fence), Hi(&fence), 0x01020304, 0x05060708})
        .Packet(PM4ItOpcode::WriteData, {0x500, Lo(data), Hi(data), 0xAA, 0xBB});
    Run(vqid, s.Span());
    EXPECT_EQ(fence, 0x0506070801020304ull);
    EXPECT_EQ(pipe5.count.load(), 1);
    EXPECT_EQ(data[0], 0xAAu);
    EXPECT_EQ(data[1], 0xBBu);
}

// A WriteData over its own body (found by fuzzing: the copy once treated the ranges as disjoint).
TEST_F(ComputeQueues, WriteDataOverItsOwnBodyWritesDwordAfterDword) {
    const std::uint32_t vqid = MapRing(1024);
    SelfOverlappingWriteData ib;
    Stream s;
    ib.CallFrom(s);
    Run(vqid, s.Span());
    EXPECT_EQ(ib.Written(), SelfOverlappingWriteData::kWritten);
}

// A 12-byte DMA into the dimensions of a later dispatch of the same buffer makes that dispatch indirect from the
// DMA's source; a 16-byte one is an ordinary copy.
TEST_F(ComputeQueues, DmaIntoADispatchPatchesIt) {
    const std::uint32_t vqid = MapRing(1024);
    AttachRecorder();
    for (const std::uint32_t bytes : {12u, 16u}) {
        rasterizer.Clear();
        Stream s;
        s.Packet(PM4ItOpcode::DmaData, {0, 0x1000, 0, 0, 0, bytes});  // destination filled in below
        const std::size_t dispatch = s.dwords.size();
        s.Packet(PM4ItOpcode::DispatchDirect, {1, 1, 1, 0});  // initiator off: only a patch dispatches it
        const auto dims = reinterpret_cast<std::uintptr_t>(&s.dwords[dispatch + 1]);
        s.dwords[4] = static_cast<std::uint32_t>(dims);
        s.dwords[5] = static_cast<std::uint32_t>(dims >> 32);
        Run(vqid, s.Span());
        const std::vector<std::string> expected =
            bytes == 12 ? std::vector<std::string>{"DispatchIndirect 0x1000 0 12"}
                        : std::vector<std::string>{fmt::format("CopyBuffer {:#x} 0x1000 16 false false", dims)};
        EXPECT_EQ(rasterizer.Calls(), expected) << bytes;
    }
}

// Two compute queues and the graphics queue, each waiting on its own label: each makes progress when its label is
// written, whatever the others wait for.
TEST_F(ComputeQueues, QueuesProgressRoundRobinAtTheirWaits) {
    const std::uint32_t first = MapRing(1024);
    MapRing(1024);
    const std::uint32_t third = MapRing(1024);
    alignas(8) std::array<std::uint32_t, 3> labels{};
    alignas(8) std::array<std::uint32_t, 3> done{};
    std::array<Stream, 3> streams;
    for (std::size_t i = 0; i < 3; ++i) {
        streams[i]
            .Packet(PM4ItOpcode::WaitRegMem, {0x13, Lo(&labels[i]), Hi(&labels[i]), 1, 0xFFFFFFFF, 4})
            .Packet(PM4ItOpcode::WriteData, {0x500, Lo(&done[i]), Hi(&done[i]), 1});
    }
    liverpool.SubmitAsc(third, streams[0].Span());
    liverpool.SubmitAsc(first, streams[1].Span());
    liverpool.SubmitGfx(streams[2].Span(), {});
    const auto done_at = [&](std::size_t i) { return __atomic_load_n(&done[i], __ATOMIC_RELAXED) == 1; };
    for (const std::size_t i : {2u, 0u, 1u}) {
        __atomic_store_n(&labels[i], 1, __ATOMIC_RELAXED);
        ASSERT_TRUE(WaitFor([&] { return done_at(i); })) << i;
    }
    ASSERT_TRUE(WaitIdle(liverpool));
}

}  // namespace
