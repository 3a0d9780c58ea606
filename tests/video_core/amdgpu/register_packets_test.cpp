/*
 * Feeds single PM4 packets to ApplyGraphicsRegisterPacket over a register file prefilled with a
 * known pattern, then compares the whole file, the words behind it, the change mask and the
 * running hash with expected values. A packet built by Packet goes through Apply, after which
 * ExpectFile checks the registers and Blocks turns the mask into a comparable set. Further tests
 * cover the separate compute dispatch block, and the last group covers the hash itself. That hash
 * is threaded from packet to packet, so its result depends on the starting value as well as on the
 * order of the stream.
 */
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "video_core/amdgpu/regs.h"

namespace {

using AmdGpu::NumRegs;
using AmdGpu::PM4Header;
using AmdGpu::PM4ItOpcode;
using AmdGpu::RegDirty;
using AmdGpu::Regs;
using Op = PM4ItOpcode;

// The pattern is nonzero and has bit 0 clear, so a stray zero, a kept upper byte and a newly set
// low bit all show. For example, Fill | 1 is 0x5A5A5A5B, and replacing the low byte by 0x34 gives
// 0x5A5A5A34.
constexpr std::uint32_t Fill = 0x5A5A5A5A;
// A nonzero start value tells an untouched hash (still Seed) apart from one that was restarted at
// zero.
constexpr std::uint64_t Seed = 0x0123456789ABCDEFull;

// A register file with guard words behind it, so that a write past register 0xCFFF shows.
struct GuardedRegs {
    Regs regs;
    std::array<std::uint32_t, 256> guard;
};
// If padding sat between the two members, a write just past the file could land there and leave
// the guard intact, so the offsets must meet exactly.
static_assert(offsetof(GuardedRegs, guard) == sizeof(Regs));

// Gives each run its own file on the heap; with 0xD000 registers of four bytes it takes 208 KiB
// before the guard. Both parts are filled, with different patterns, so that neither can be
// mistaken for the other.
std::unique_ptr<GuardedRegs> FilledRegs() {
    auto file = std::make_unique<GuardedRegs>();
    file->regs.reg_array.fill(Fill);
    file->guard.fill(0xC0FFEE00);
    return file;
}

// Puts a type 3 header made from the body's dword count in front of the body. The result is one
// dword longer than the body, and the hash checks run over all of it, header included.
std::vector<std::uint32_t> Packet(Op opcode, std::vector<std::uint32_t> body) {
    std::vector<std::uint32_t> packet{PM4Header::Type3(opcode, static_cast<std::uint32_t>(body.size())).raw};
    packet.insert(packet.end(), body.begin(), body.end());
    return packet;
}

// Takes the hash by value, lets the packet call update that local copy and returns it, so callers
// can chain packets by passing the last result back in. A null dirty means that no changes are
// recorded.
std::uint64_t Apply(GuardedRegs& file, const std::vector<std::uint32_t>& packet, RegDirty* dirty,
                    std::uint64_t hash = Seed) {
    AmdGpu::ApplyGraphicsRegisterPacket(file.regs, reinterpret_cast<const PM4Header*>(packet.data()), hash, dirty);
    return hash;
}

// Collects the numbers of the marked blocks, so that a failed comparison prints which blocks
// differ. The separate all flag is not part of the result, which is why tests look at it
// themselves.
std::set<std::uint32_t> Blocks(const RegDirty& dirty) {
    std::set<std::uint32_t> blocks;
    for (std::uint32_t block = 0; block < AmdGpu::NumRegBlocks; ++block) {
        if (dirty.Test(block)) {
            blocks.insert(block);
        }
    }
    return blocks;
}

// Every register holds `writes` where given and the fill elsewhere; the guard is whole.
void ExpectFile(const GuardedRegs& file, const std::map<std::uint32_t, std::uint32_t>& writes) {
    std::uint32_t mismatches = 0;
    for (std::uint32_t reg = 0; reg < NumRegs; ++reg) {
        const auto it = writes.find(reg);
        // Registers missing from the map must still hold the fill, so a value sent to the wrong
        // register fails twice: once where it landed and once where it is absent.
        const std::uint32_t want = it == writes.end() ? Fill : it->second;
        // The counter moves only on a mismatch, because && stops early otherwise. The first eight
        // are printed and the rest merely counted, which keeps the output short when the whole
        // file is off.
        if (file.regs[reg] != want && ++mismatches <= 8) {
            ADD_FAILURE() << "register 0x" << std::hex << reg << " is 0x" << file.regs[reg] << ", not 0x" << want;
        }
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_TRUE(std::all_of(file.guard.begin(), file.guard.end(), [](std::uint32_t v) { return v == 0xC0FFEE00; }))
        << "a value was written past register 0xCFFF";
}

// One table row. The map gives the full final value of a register, not just the bits that the
// packet supplies, and a block number is the register number divided by 32: 0xC24C / 32 is 0x612.
struct PacketCase {
    const char* name;
    Op opcode;
    std::vector<std::uint32_t> body;
    std::map<std::uint32_t, std::uint32_t> writes;
    std::set<std::uint32_t> blocks;
};

// Each packet kind that carries register state: the registers it writes and the blocks it marks.
const std::vector<PacketCase>& StatePackets() {
    // Offsets count from the start of their register space: 0x2000 for config, 0x2C00 for sh,
    // 0xA000 for context and 0xC000 for uconfig. So SetShReg with offset 0x08 writes 0x2C08. The
    // context case at 0x1F writes 0xA01F and 0xA020, the last register of block 0x500 and the
    // first of 0x501, hence two marks. The sh cases at 0x1FF and 0x251 are the nearest offsets on
    // each side of the range that stays out of this file.
    static const std::vector<PacketCase> cases = {
        {"IndexBufferSize", Op::IndexBufferSize, {7}, {{0xC24C, 7}}, {0x612}},
        {"IndexBase keeps the upper bytes of 0xA1F9", Op::IndexBase, {0xDEAD0000, 0x1234},
         {{0xA1FA, 0xDEAD0000}, {0xA1F9, 0x5A5A5A34}}, {0x50F}},
        {"DrawIndex2", Op::DrawIndex2, {100, 0x1000, 0xAB, 99, 2},
         {{0xA29E, 100}, {0xA1FA, 0x1000}, {0xA1F9, 0x5A5A5AAB}, {0xC24C, 99}, {0xA1FC, 2}}, {0x50F, 0x514, 0x612}},
        {"IndexType", Op::IndexType, {1}, {{0xA29F, 1}}, {0x514}},
        {"DrawIndexAuto", Op::DrawIndexAuto, {36, 2}, {{0xC24C, 36}, {0xA1FC, 2}}, {0x612, 0x50F}},
        {"NumInstances", Op::NumInstances, {4}, {{0xC24D, 4}}, {0x612}},
        {"DrawIndexOffset2 stores no index offset", Op::DrawIndexOffset2, {50, 7, 30, 0},
         {{0xA29E, 50}, {0xC24C, 30}, {0xA1FC, 0}}, {0x612, 0x50F, 0x514}},
        {"EventWrite of a streamout flush", Op::EventWrite, {0x1F}, {{0xC03F, Fill | 1}}, {0x601}},
        {"EventWrite type in bits 0 to 5 only", Op::EventWrite, {0xFFC0 | 0x1F}, {{0xC03F, Fill | 1}}, {0x601}},
        {"SetConfigReg", Op::SetConfigReg, {0x10, 1, 2, 3}, {{0x2010, 1}, {0x2011, 2}, {0x2012, 3}}, {0x100}},
        {"SetContextReg across a block edge", Op::SetContextReg, {0x1F, 8, 9}, {{0xA01F, 8}, {0xA020, 9}},
         {0x500, 0x501}},
        {"SetContextReg offset is the low 16 bits", Op::SetContextReg, {0xFFFF0010, 6}, {{0xA010, 6}}, {0x500}},
        {"SetContextReg at the end of the file", Op::SetContextReg, {0x2FFE, 1, 2}, {{0xCFFE, 1}, {0xCFFF, 2}},
         {0x67F}},
        {"SetContextReg without values", Op::SetContextReg, {0x10}, {}, {}},
        {"SetShReg", Op::SetShReg, {0x08, 0xBEEF}, {{0x2C08, 0xBEEF}}, {0x160}},
        {"SetShReg below the compute block", Op::SetShReg, {0x1FF, 4}, {{0x2DFF, 4}}, {0x16F}},
        {"SetShReg past the compute block", Op::SetShReg, {0x251, 5}, {{0x2E51, 5}}, {0x172}},
        {"SetUconfigReg", Op::SetUconfigReg, {0x24C, 5, 6}, {{0xC24C, 5}, {0xC24D, 6}}, {0x612}},
    };
    return cases;
}

TEST(RegisterPackets, EachKindWritesItsRegistersAndMarksItsBlocks) {
    for (const PacketCase& c : StatePackets()) {
        SCOPED_TRACE(c.name);
        const auto packet = Packet(c.opcode, c.body);
        auto file = FilledRegs();
        RegDirty dirty;
        const std::uint64_t hash = Apply(*file, packet, &dirty);
        ExpectFile(*file, c.writes);
        EXPECT_EQ(Blocks(dirty), c.blocks);
        EXPECT_FALSE(dirty.all);
        // Checked apart from the next comparison, which would also pass if both functions returned
        // the seed unchanged.
        EXPECT_NE(hash, Seed);
        EXPECT_EQ(hash, AmdGpu::HashRegisterPacket(Seed, packet.data(), packet.size()));

        // Without a change mask the file changes the same way.
        auto unmarked = FilledRegs();
        // The hash and the registers must not depend on whether a mask is supplied; only the
        // marking may be skipped.
        EXPECT_EQ(Apply(*unmarked, packet, nullptr), hash);
        EXPECT_EQ(unmarked->regs.reg_array, file->regs.reg_array);
    }
}

TEST(RegisterPackets, ComputeBlockOffsetsLeaveTheFileButChangeTheHash) {
    // The start offset alone decides. From 0x24F, three values would cover 0x24F, 0x250 and 0x251,
    // yet none reaches the file, although a packet that starts at 0x251 does write 0x2E51. Offset
    // 0x250 is held back too, even though the compute block has no slot for it.
    for (const std::uint32_t offset : {0x200u, 0x240u, 0x24Fu, 0x250u}) {
        SCOPED_TRACE(testing::Message() << std::hex << offset);
        const auto packet = Packet(Op::SetShReg, {offset, 1, 2, 3});
        auto file = FilledRegs();
        RegDirty dirty;
        const std::uint64_t hash = Apply(*file, packet, &dirty);
        ExpectFile(*file, {});
        EXPECT_FALSE(dirty.Any());
        EXPECT_EQ(hash, AmdGpu::HashRegisterPacket(Seed, packet.data(), packet.size()));
        EXPECT_NE(hash, Seed);
    }
}

TEST(RegisterPackets, PacketsWithoutRegisterStateTouchNothing) {
    // The two EventWrite packets differ from the streamout flush in the state table only by their
    // event type, so the opcode alone does not decide whether a packet counts as register state.
    const std::vector<std::uint32_t> packets[] = {
        Packet(Op::EventWrite, {0x28}), // bottom-of-pipe timestamp
        Packet(Op::EventWrite, {0x16}),
        Packet(Op::Nop, {0x12345678, 0}),
        Packet(Op::DrawIndirect, {0, 0, 0}),
        Packet(Op::WriteData, {0x500, 0x1000, 0, 7}),
        Packet(Op::SetShRegOffset, {0x10, 0, 0}),
        Packet(Op::SetContextRegIndirect, {0x10, 1}),
        Packet(Op::ContextRegRmw, {0x10, 0, 1}),
    };
    for (const auto& packet : packets) {
        SCOPED_TRACE(testing::Message() << std::hex << packet[0]);
        auto file = FilledRegs();
        RegDirty dirty;
        // These packets are not even folded into the hash, unlike a SetShReg for the compute
        // block, which leaves the file alone but still changes it.
        EXPECT_EQ(Apply(*file, packet, &dirty), Seed);
        ExpectFile(*file, {});
        EXPECT_FALSE(dirty.Any());
        EXPECT_FALSE(dirty.all);
    }
}

TEST(RegisterPackets, ClearStateRestoresDefaultsAndFlagsEverything) {
    auto file = FilledRegs();
    RegDirty dirty;
    // Marks blocks beforehand, so that the later check for no marked block proves that old marks
    // are dropped in favour of the all flag.
    dirty.SetRange(0, 40);
    const auto packet = Packet(Op::ClearState, {0});
    const std::uint64_t hash = Apply(*file, packet, &dirty);

    auto defaults = std::make_unique<Regs>();
    defaults->SetDefaults();
    EXPECT_EQ(file->regs.reg_array, defaults->reg_array);
    // Literal values back up the comparison above, whose expected side comes from SetDefaults
    // itself and would follow any mistake made there.
    for (const std::uint32_t reg : {0xA083u, 0xA08Eu, 0xA08Fu}) {
        EXPECT_EQ(file->regs[reg], 0xDEADBEEFu);
    }
    // Any reports single blocks and stays false while all is set, so a consumer of the mask has to
    // test both.
    EXPECT_FALSE(dirty.Any());
    EXPECT_TRUE(dirty.all);
    // The packet is folded onto the seed like the others: clearing the registers does not restart
    // the hash.
    EXPECT_EQ(hash, AmdGpu::HashRegisterPacket(Seed, packet.data(), packet.size()));
}

// Values that would land past register 0xCFFF are dropped; marking follows the offset's range of its space.
TEST(RegisterPackets, ValuesPastTheLastRegisterAreDropped) {
    struct Case {
        const char* name;
        Op opcode;
        std::uint32_t offset;
        std::uint32_t values;
        std::uint32_t first_written; // 0 when none is
        std::set<std::uint32_t> blocks;
    };
    // The base plus the offset must be formed without 16-bit wraparound. Context offset 0xFFFF
    // gives 0x19FFF, which is past the end, whereas a wrapped sum would hit 0x9FFF. At 0x2FFE the
    // first value goes to 0xCFFE and the second to 0xCFFF, and the other two are dropped. A start
    // past the end marks no block.
    const Case cases[] = {
        {"context, two of four fit", Op::SetContextReg, 0x2FFE, 4, 0xCFFE, {0x67F}},
        {"context, 256 of 512 fit", Op::SetContextReg, 0x2F00, 512, 0xCF00,
         {0x678, 0x679, 0x67A, 0x67B, 0x67C, 0x67D, 0x67E, 0x67F}},
        {"context, first past the end", Op::SetContextReg, 0x3000, 3, 0, {}},
        {"context, highest offset", Op::SetContextReg, 0xFFFF, 16, 0, {}},
        {"uconfig, one of three fits", Op::SetUconfigReg, 0x0FFF, 3, 0xCFFF, {0x67F}},
        {"uconfig, first past the end", Op::SetUconfigReg, 0x1000, 2, 0, {}},
        {"uconfig, highest offset, longest packet", Op::SetUconfigReg, 0xFFFF, 0x3FFF, 0, {}},
        {"config, last offset", Op::SetConfigReg, 0xAFFF, 2, 0xCFFF, {0x67F}},
        {"config, first past the end", Op::SetConfigReg, 0xB000, 2, 0, {}},
        {"sh, last offset", Op::SetShReg, 0xA3FF, 3, 0xCFFF, {0x67F}},
        {"sh, highest offset", Op::SetShReg, 0xFFFF, 8, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> body{c.offset};
        for (std::uint32_t i = 0; i < c.values; ++i) {
            // Each value encodes its position in the packet, so a shifted or skipped write shows
            // as a wrong number.
            body.push_back(0x1000 + i);
        }
        const auto packet = Packet(c.opcode, body);
        auto file = FilledRegs();
        RegDirty dirty;
        const std::uint64_t hash = Apply(*file, packet, &dirty);

        std::map<std::uint32_t, std::uint32_t> writes;
        if (c.first_written != 0) {
            // The loop needs no limit from the value count, because each case that writes at all
            // has enough values to reach the last register. Starting at 0xCFFE, it expects 0x1000
            // there and 0x1001 at 0xCFFF.
            for (std::uint32_t reg = c.first_written; reg < NumRegs; ++reg) {
                writes[reg] = 0x1000 + (reg - c.first_written);
            }
        }
        ExpectFile(*file, writes);
        EXPECT_EQ(Blocks(dirty), c.blocks);
        // Dropped values still count: the hash covers the whole packet, not just the part that
        // fits.
        EXPECT_EQ(hash, AmdGpu::HashRegisterPacket(Seed, packet.data(), packet.size()));
    }
}

// A compute queue's dispatch block takes SetShReg values bounded by both the start offset and the value count.
TEST(ComputeBlock, WritesStayInsideTheEightyValues) {
    struct Case {
        std::uint32_t offset, count, stored;
    };
    // The stored count is the smaller of count and the slots left from the start. Offset 0x24C is
    // slot 76 of 80, so four of its eight values are kept. A start outside the block stores
    // nothing, even at 0x1FF, where the second value would fall on slot 0.
    const Case cases[] = {
        {0x200, 3, 3},  {0x240, 16, 16}, {0x24C, 8, 4}, {0x24F, 1, 1}, {0x250, 1, 0},
        {0x1FF, 2, 0},  {0x200, 81, 80}, {0x230, 0, 0}, {0xFFFF, 80, 0}, {0x201, 80, 79},
    };
    // A hundred source values exceed the largest count used, 81, so reading them stays within the
    // vector. All are nonzero and thus differ from the cleared block.
    std::vector<std::uint32_t> values(100);
    for (std::uint32_t i = 0; i < values.size(); ++i) {
        values[i] = 0x7000 + i;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.offset << " count " << std::dec << c.count);
        // The guard follows the block directly, so a store past slot 79 alters it.
        struct {
            std::array<std::uint32_t, AmdGpu::ComputeBlockDwords> block;
            std::array<std::uint32_t, 32> guard;
        } queue;
        queue.block.fill(0);
        queue.guard.fill(0xC0FFEE00);
        EXPECT_EQ(AmdGpu::WriteComputeBlock(queue.block, c.offset, values.data(), c.count), c.stored);
        for (std::uint32_t i = 0; i < AmdGpu::ComputeBlockDwords; ++i) {
            // For offset 0x24C, slots 76 to 79 must hold 0x7000 to 0x7003 and the others zero.
            // Asking for stored != 0 first leaves out starts below the block, where the unsigned
            // subtraction wraps around.
            const bool written = c.stored != 0 && i >= c.offset - 0x200 && i < c.offset - 0x200 + c.stored;
            EXPECT_EQ(queue.block[i], written ? values[i - (c.offset - 0x200)] : 0u) << i;
        }
        EXPECT_TRUE(std::all_of(queue.guard.begin(), queue.guard.end(), [](std::uint32_t v) { return v == 0xC0FFEE00; }));
    }
}

TEST(StateHash, FoldsEachDwordByTheRule) {
    const std::uint32_t packet[] = {0xC0016900, 0x10, 0x12345678};
    // A count of zero returns the incoming hash unchanged, whatever the packet pointer refers to.
    EXPECT_EQ(AmdGpu::HashRegisterPacket(0, packet, 0), 0u);
    EXPECT_EQ(AmdGpu::HashRegisterPacket(Seed, packet, 0), Seed);
    // Fixed results pin the fold rule itself. The other tests compare the library with itself and
    // would not notice a new rule applied consistently.
    EXPECT_EQ(AmdGpu::HashFold(0, 1), 0x9E3779BD8EF1B1DEull);
    EXPECT_EQ(AmdGpu::HashRegisterPacket(0, packet, 3), 0xEFBCCEEEEEB66AEDull);
}

TEST(StateHash, PacketHashIsTheDwordFoldAtEveryLength) {
    std::vector<std::uint32_t> dwords(300);
    std::uint32_t x = 0x9E3779B9;
    for (std::uint32_t& v : dwords) {
        // A fixed recurrence in wrapping 32-bit arithmetic gives varied dwords that are the same
        // on every run.
        x = x * 1664525u + 1013904223u;
        v = x;
    }
    // The counts mix odd and even lengths, short and long, so a version that takes several dwords
    // at a time would also have to get its remainder right.
    for (const std::size_t count : {1u, 2u, 3u, 17u, 66u, 300u}) {
        std::uint64_t folded = Seed;
        for (std::size_t i = 0; i < count; ++i) {
            folded = AmdGpu::HashFold(folded, dwords[i]);
        }
        EXPECT_EQ(AmdGpu::HashRegisterPacket(Seed, dwords.data(), count), folded) << count;
    }
}

TEST(StateHash, CopiesThatSeeTheSameStreamAgree) {
    // The edits below address this list by position: entry 1 is the context write, 2 the
    // timestamp, 3 the compute write and 4 the draw. Adding or moving a packet means adjusting
    // those indices.
    const std::vector<std::vector<std::uint32_t>> stream = {
        Packet(Op::ClearState, {0}),
        Packet(Op::SetContextReg, {0x10, 1, 2}),
        Packet(Op::EventWrite, {0x28}),
        Packet(Op::SetShReg, {0x240, 9}),
        Packet(Op::DrawIndexAuto, {3, 2}),
    };
    // Each run starts from a fresh file and a zero hash and feeds every result into the next
    // packet, so two runs share nothing but the stream.
    const auto run = [&](const std::vector<std::vector<std::uint32_t>>& packets) {
        auto file = FilledRegs();
        std::uint64_t hash = 0;
        for (const auto& packet : packets) {
            hash = Apply(*file, packet, nullptr, hash);
        }
        return hash;
    };
    const std::uint64_t hash = run(stream);
    EXPECT_EQ(run(stream), hash);

    auto other_value = stream;
    // Index 0 is the header and 1 the offset, so index 3 is the second value, changed from 2 to 3.
    other_value[1][3] = 3;
    EXPECT_NE(run(other_value), hash);

    auto other_order = stream;
    // The two packets write different registers, so the final file is the same either way; only a
    // fold that depends on order tells the streams apart.
    std::swap(other_order[1], other_order[4]);
    EXPECT_NE(run(other_order), hash);

    auto compute_change = stream; // a compute user-data value leaves the file alone yet changes the hash
    compute_change[3][2] = 10;
    EXPECT_NE(run(compute_change), hash);

    auto without_timestamp = stream; // a packet without register state leaves the hash alone
    without_timestamp.erase(without_timestamp.begin() + 2);
    EXPECT_EQ(run(without_timestamp), hash);
}

} // namespace
