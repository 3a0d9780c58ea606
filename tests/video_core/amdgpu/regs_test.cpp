/*
 * Checks the power-on contents of the register file and the bookkeeping of changed blocks.
 * PowerOnValues holds an independent list of the nonzero defaults and some explicit zeros; one
 * test compares it with the constant default array and another with a whole file after
 * SetDefaults. The last test exercises RegDirty alone.
 */
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "video_core/amdgpu/regs.h"

namespace {

using AmdGpu::NumRegs;
using AmdGpu::Regs;

// The power-on state, written out register by register.
std::map<std::uint32_t, std::uint32_t> PowerOnValues() {
    std::map<std::uint32_t, std::uint32_t> values;
    // Writes count pairs in a row, a to the first register of each and b to the next. With first
    // 0xA094 and count 16 it fills 0xA094 to 0xA0B3, so the following call can start at 0xA0B4.
    const auto pairs = [&](std::uint32_t first, int count, std::uint32_t a, std::uint32_t b) {
        for (int i = 0; i < count; ++i) {
            values[first + 2 * i] = a;
            values[first + 2 * i + 1] = b;
        }
    };
    values[0xA080] = 0;
    values[0xA081] = 0x80000000;
    values[0xA082] = 0x40004000;
    values[0xA083] = 0xDEADBEEF;
    pairs(0xA084, 4, 0x00000000, 0x40004000);
    values[0xA08C] = 0xAA99AAAA;
    values[0xA08D] = 0;
    values[0xA08E] = 0xDEADBEEF;
    values[0xA08F] = 0xDEADBEEF;
    values[0xA090] = 0x80000000;
    values[0xA091] = 0x40004000;
    values[0xA092] = 0;
    values[0xA093] = 0;
    pairs(0xA094, 16, 0x80000000, 0x40004000);
    pairs(0xA0B4, 16, 0x00000000, 0x3F800000);
    values[0xA0D4] = 0x2A00161A;
    // These registers lie outside 0xA080 to 0xA0D4, so the default array does not supply them and
    // SetDefaults has to set them separately.
    const std::pair<std::uint32_t, std::uint32_t> singles[] = {
        {0xA00D, 0x40004000}, {0xA1B6, 0x00000002}, {0xA204, 0x00090000}, {0xA205, 0x00000004},
        {0xA295, 0x00000100}, {0xA296, 0x00000080}, {0xA297, 0x00000002}, {0xA2AA, 0x00001000},
        {0xA2F7, 0x00001000}, {0xA2F9, 0x00000005}, {0xA2FA, 0x3F800000}, {0xA2FB, 0x3F800000},
        {0xA2FC, 0x3F800000}, {0xA2FD, 0x3F800000}, {0xA316, 0x0000000E}, {0xA317, 0x00000010},
    };
    for (const auto& [reg, value] : singles) {
        values[reg] = value;
    }
    return values;
}

TEST(Regs, DefaultArrayCoversA080ToA0D4) {
    const auto expected = PowerOnValues();
    // 0xA0D4 - 0xA080 + 1 is 85. The loop relies on the map having an entry for every register in
    // that range, zeros included, since at() throws on a missing key.
    ASSERT_EQ(AmdGpu::REG_ARRAY_DEFAULT.size(), 85u);
    for (std::uint32_t i = 0; i < AmdGpu::REG_ARRAY_DEFAULT.size(); ++i) {
        EXPECT_EQ(AmdGpu::REG_ARRAY_DEFAULT[i], expected.at(0xA080 + i)) << std::hex << 0xA080 + i;
    }
}

TEST(Regs, SetDefaultsGivesThePowerOnStateOverAnyContent) {
    auto regs = std::make_unique<Regs>();
    // Old content is nonzero everywhere, so registers whose default is zero must really be cleared
    // and not just left alone.
    regs->reg_array.fill(0x5A5A5A5A);
    regs->SetDefaults();
    const auto expected = PowerOnValues();
    std::uint32_t mismatches = 0;
    for (std::uint32_t reg = 0; reg < NumRegs; ++reg) {
        const auto it = expected.find(reg);
        // A register that the map does not name is expected to be zero.
        const std::uint32_t want = it == expected.end() ? 0 : it->second;
        if ((*regs)[reg] != want && ++mismatches <= 10) {
            ADD_FAILURE() << "register 0x" << std::hex << reg << " is 0x" << (*regs)[reg] << ", not 0x" << want;
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(RegDirty, BlocksCoverThirtyTwoRegisters) {
    AmdGpu::RegDirty dirty;
    EXPECT_FALSE(dirty.Any());
    dirty.SetReg(0xA1F9);
    dirty.SetReg(0xA1FC); // the same block
    // SetReg takes a register number but SetRange takes block numbers, with both ends included.
    // The two calls above share block 0x50F, so together with 0x67E and 0x67F the count is 3.
    dirty.SetRange(0x67E, 0x67F);
    EXPECT_EQ(dirty.Count(), 3u);
    EXPECT_TRUE(dirty.Test(0xA1E0 / 32));
    EXPECT_TRUE(dirty.Test(AmdGpu::NumRegBlocks - 1));
    EXPECT_FALSE(dirty.Test(0xA200 / 32));
    // Set by hand to show that Clear resets this flag as well as the block bits.
    dirty.all = true;
    dirty.Clear();
    EXPECT_FALSE(dirty.Any());
    EXPECT_FALSE(dirty.all);
}

} // namespace
