/*
 * Checks that packet headers decode into the right type, count, opcode and length, that the header
 * builders produce the same raw values, and that opcodes map to their numbers and names.
 */
#include <gtest/gtest.h>

#include "video_core/amdgpu/pm4_cmds.h"

namespace {

using AmdGpu::PM4Header;
using AmdGpu::PM4ItOpcode;

// The count field holds the body length minus one, so a type 3 packet spans count plus two dwords
// with its header: 0x3FFF gives 0x4001. The type 2 filler is a single dword.
TEST(PM4Header, FieldsOfRawHeaders) {
    struct Case {
        std::uint32_t raw;
        std::uint32_t type, count, opcode, words;
    };
    const Case cases[] = {
        {0xC0016900, 3, 1, 0x69, 3},         // SetContextReg, two body dwords
        {0xC0001200, 3, 0, 0x12, 2},         // ClearState
        {0xFFFF7600, 3, 0x3FFF, 0x76, 0x4001}, // longest SetShReg
        {0x80000000, 2, 0, 0, 1},            // filler
        {0x00000000, 0, 0, 0, 1},
        {0x40000000, 1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        const PM4Header header{c.raw};
        SCOPED_TRACE(testing::Message() << std::hex << c.raw);
        EXPECT_EQ(header.Type(), c.type);
        EXPECT_EQ(header.Count(), c.count);
        EXPECT_EQ(header.OpcodeValue(), c.opcode);
        EXPECT_EQ(header.NumWords(), c.words);
    }
    // Type3 takes the real body length and stores one less: 2 becomes a count of 1, which is
    // 0x00010000 in the header.
    EXPECT_EQ(PM4Header::Type3(PM4ItOpcode::SetContextReg, 2).raw, 0xC0016900u);
    EXPECT_EQ(PM4Header::Type3(PM4ItOpcode::ClearState, 1).raw, 0xC0001200u);
    EXPECT_EQ(PM4Header::Type2().raw, 0x80000000u);
}

// An opcode without a name yields an empty string, so callers can print any value.
TEST(PM4Header, OpcodeValuesAndNames) {
    struct Case {
        std::uint32_t value;
        const char* name;
    };
    const Case cases[] = {
        {0x10, "Nop"},           {0x12, "ClearState"},      {0x27, "DrawIndex2"},
        {0x3C, "WaitRegMem"},    {0x47, "EventWriteEop"},   {0x68, "SetConfigReg"},
        {0x69, "SetContextReg"}, {0x76, "SetShReg"},        {0x79, "SetUconfigReg"},
        {0x81, "WriteConstRam"}, {0x9D, "DrawIndexIndirectCountMulti"},
        {0x14, ""},              {0xFF, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AmdGpu::PM4OpcodeName(c.value), c.name) << std::hex << c.value;
    }
    EXPECT_EQ(static_cast<std::uint32_t>(PM4ItOpcode::SetQueueReg), 0x78u);
    EXPECT_EQ(static_cast<std::uint32_t>(PM4ItOpcode::DrawIndexOffset2), 0x35u);
}

} // namespace
