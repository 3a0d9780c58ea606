// Data-share and cross-lane translation, run in the evaluator against values worked out from the ISA.
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "shader_recompiler/frontend/decode.h"
#include "tests/shader_recompiler/frontend/translate/translate_test_util.h"

namespace {

using gcn_eval::kLanes;
using gcn_eval::WaveState;
using Shader::IR::Opcode;
using translate_test::Harness;
using translate_test::LoadTaggedCode;

// The exit code the death tests expect from the child process. Such a test passes only when the
// child exits with this code and its stderr matches the given message.
constexpr int kStopCode = 23;

// The function-local static loads the fixture on the first call and keeps it until the program
// ends, so the tests in one process share a single const copy.
const translate_test::TaggedCode& Code() {
    static const translate_test::TaggedCode code = LoadTaggedCode("data_share");
    return code;
}

// The address is a byte offset into the LDS. Copying with memcpy avoids an unaligned or wrongly
// typed read. There is no bounds check here, so address + 4 must lie within the LDS.
uint32_t LdsDword(const WaveState& state, uint32_t address) {
    uint32_t value;
    std::memcpy(&value, &state.lds[address], 4);
    return value;
}
void SetLdsDword(WaveState& state, uint32_t address, uint32_t value) {
    std::memcpy(&state.lds[address], &value, 4);
}
// Calls the function once per lane and writes the vector register directly, whatever the exec mask
// says. The tests use state.SetVgpr instead where the lanes share one value.
void SetLaneVgpr(WaveState& state, uint32_t reg, const std::function<uint32_t(int)>& value) {
    for (int l = 0; l < kLanes; ++l)
        state.vgpr[l][reg] = value(l);
}
size_t Count(const Shader::IR::Block& block, Opcode opcode) {
    size_t count = 0;
    for (const auto& inst : block.Instructions())
        count += inst.GetOpcode() == opcode ? 1 : 0;
    return count;
}

// Every lane gets its own 1 KiB of LDS at v1, so that the lanes' accesses do not overlap.
uint32_t LaneBase(int lane) {
    // Lane 63 starts at 0xFC00. The offsets used with this base must stay below 1024, or a lane
    // would touch its neighbour's range; the largest one checked is 512.
    return 1024u * static_cast<uint32_t>(lane);
}
uint32_t DataA(int lane) {
    // The top digit tells the data registers apart and the low bits give the lane, so a wrong
    // value shows which register or lane it came from. Lane 5 of DataA is 0xA0000005.
    return 0xA0000000u + static_cast<uint32_t>(lane);
}
uint32_t DataB(int lane) {
    return 0xB0000000u + static_cast<uint32_t>(lane);
}
uint32_t DataC(int lane) {
    return 0xC0000000u + static_cast<uint32_t>(lane);
}
uint32_t DataD(int lane) {
    return 0xD0000000u + static_cast<uint32_t>(lane);
}

// The entries with an expected value of zero are dwords the store must leave alone. They rely on a
// new WaveState starting with zeroed LDS.
TEST(DataShare, StoresLandAtTheirOffsets) {
    struct Stored {
        uint32_t offset;  // from the lane's address
        std::function<uint32_t(int)> value;
    };
    struct Case {
        const char* tag;
        std::vector<Stored> stored;
    };
    // A 16-bit store at byte offset 2 changes only the upper half of the little-endian dword at
    // offset 0. For lane 5 the low half of 0xA0000005 moves up and gives 0x00050000.
    const auto low_half_at_2 = [](int l) { return (DataA(l) & 0xFFFFu) << 16; };
    // The st64 form counts its offsets in units of 64 elements. For dwords an offset of 1 is 64 *
    // 4 = 256 bytes, so the data lands at 256 and 512. The zero at +4 shows that the plain scaling
    // by 4 was not used.
    const Case cases[] = {
        {"write2", {{0, [](int) { return 0u; }}, {4, DataA}, {8, DataB}}},
        {"write2st64", {{4, [](int) { return 0u; }}, {256, DataA}, {512, DataB}}},
        {"write_b16", {{0, low_half_at_2}, {4, [](int) { return 0u; }}}},
        {"write_b64", {{8, DataA}, {12, DataB}}},
        // 64-bit pairs scale the offsets by 8: v[2:3] at +8, v[6:7] at +24.
        {"write2_b64", {{8, DataA}, {12, DataB}, {24, DataC}, {28, DataD}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        Harness harness;
        // Each case needs its own state: stores left over from an earlier case would break the
        // checks for untouched zero dwords.
        WaveState state;
        SetLaneVgpr(state, 1, LaneBase);
        SetLaneVgpr(state, 2, DataA);
        SetLaneVgpr(state, 3, DataB);
        SetLaneVgpr(state, 6, DataC);
        SetLaneVgpr(state, 7, DataD);
        harness.Run(Code().Sequence(c.tag), state);
        // The streamed part of a gtest assertion is evaluated only on failure, so front() is not
        // called on an empty list.
        EXPECT_TRUE(state.errors.empty()) << state.errors.front();
        // ASSERT_EQ returns from the test at the first mismatch, so the remaining lanes and cases
        // do not run after a failure.
        for (int l = 0; l < kLanes; ++l)
            for (const Stored& s : c.stored)
                ASSERT_EQ(LdsDword(state, LaneBase(l) + s.offset), s.value(l)) << "lane " << l << " +" << s.offset;
    }
}

TEST(DataShare, LoadsFillTheirRegisters) {
    // Each dword of LDS holds a pattern of its address whose low half has bit 15 set, so that a sign-extending
    // 16-bit load would show.
    const auto pattern = [](uint32_t address) { return 0xC3A58000u ^ address; };
    // Builds the expected value for each lane from a byte offset. The inner lambda captures by
    // copy because it outlives the offset parameter. For lane 2 and offset 12 the address is 524,
    // or 0x20C, and the pattern is 0xC3A5820C.
    const auto at = [&](uint32_t offset) {
        return [=](int l) { return pattern(256u * static_cast<uint32_t>(l) + offset); };
    };
    struct Case {
        const char* tag;
        std::vector<std::pair<uint32_t, std::function<uint32_t(int)>>> registers;
    };
    // For 64-bit elements the st64 unit is 64 * 8 = 512 bytes, so that case reads its first pair
    // at 512 and its second at 0. The 16-bit load takes the upper half of the dword at 4 and must
    // give 0x0000C3A5 without sign extension. The last case also checks that v6, just past the
    // loaded pair, keeps its old value.
    const Case cases[] = {
        {"read2st64_b64", {{4, at(512)}, {5, at(516)}, {6, at(0)}, {7, at(4)}}},
        {"read2_b32", {{4, at(12)}, {5, at(20)}}},
        {"read_b32_offset", {{4, at(0x1234)}}},
        {"read_u16", {{4, [&](int l) { return at(4)(l) >> 16; }}}},
        {"read_b64", {{4, at(8)}, {5, at(12)}, {6, [](int) { return 0x5E5E5E5Eu; }}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        Harness harness;
        WaveState state;
        for (uint32_t address = 0; address < state.lds.size(); address += 4)
            SetLdsDword(state, address, pattern(address));
        // A stride of 256 is enough because loads change nothing, so lanes may read the same
        // dwords. Lane 63 with the largest offset, 0x1234, reads at byte 20788, where bit 15 of
        // the pattern is still set.
        SetLaneVgpr(state, 1, [](int l) { return 256u * static_cast<uint32_t>(l); });
        // The destination range is filled with a marker first, so a register that is not loaded
        // can be told from one that is.
        for (uint32_t reg = 4; reg <= 7; ++reg)
            state.SetVgpr(reg, 0x5E5E5E5Eu);
        harness.Run(Code().Sequence(c.tag), state);
        EXPECT_TRUE(state.errors.empty()) << state.errors.front();
        for (int l = 0; l < kLanes; ++l)
            for (const auto& [reg, value] : c.registers)
                ASSERT_EQ(state.vgpr[l][reg], value(l)) << "lane " << l << " v" << reg;
    }
}

TEST(DataShare, AtomicsUpdateMemoryAndReturnTheOldValue) {
    constexpr uint32_t kUntouched = 0x5E5E5E5Eu;
    struct Case {
        const char* tag;
        uint32_t offset;
        uint32_t memory;
        uint32_t data;
        uint32_t memory_after;
        uint32_t returned;  // v4 afterwards; kUntouched for the forms without a return
    };
    // The operand order and signedness show in the numbers. Subtraction is memory minus data, 5 -
    // 7 = 0xFFFFFFFE. As a signed value 0xFFFFFFFD is -3, so it is the minimum against 2, while as
    // an unsigned value it is the maximum.
    const Case cases[] = {
        {"add", 0, 5, 7, 12, kUntouched},
        {"add_rtn", 0, 5, 7, 12, 5},
        {"sub_rtn", 0, 5, 7, 0xFFFFFFFEu, 5},
        {"min_i32", 0, 0xFFFFFFFDu, 2, 0xFFFFFFFDu, kUntouched},
        {"min_u32", 0, 0xFFFFFFFDu, 2, 2, kUntouched},
        {"max_i32", 0, 0xFFFFFFFDu, 2, 2, kUntouched},
        {"max_rtn_u32", 0, 0xFFFFFFFDu, 2, 0xFFFFFFFDu, 0xFFFFFFFDu},
        {"and_rtn", 0, 0b1100, 0b1010, 0b1000, 0b1100},
        {"or_rtn", 0, 0b1100, 0b1010, 0b1110, 0b1100},
        {"xor_rtn", 0, 0b1100, 0b1010, 0b0110, 0b1100},
        // DATA0 of 100 is above the old value, so the hardware's wrap limit does not come into play.
        {"inc", 0, 5, 100, 6, kUntouched},
        {"dec_offset", 16, 5, 100, 4, kUntouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        Harness harness;
        WaveState state;
        SetLaneVgpr(state, 1, LaneBase);
        state.SetVgpr(2, c.data);
        state.SetVgpr(4, kUntouched);
        // Memory is seeded at the same offset the instruction adds, so dec_offset works on the
        // dword at +16 and not on the one at the base.
        for (int l = 0; l < kLanes; ++l)
            SetLdsDword(state, LaneBase(l) + c.offset, c.memory);
        const auto* block = harness.Run(Code().Sequence(c.tag), state);
        EXPECT_TRUE(state.errors.empty()) << state.errors.front();
        for (int l = 0; l < kLanes; ++l) {
            ASSERT_EQ(LdsDword(state, LaneBase(l) + c.offset), c.memory_after) << "lane " << l;
            ASSERT_EQ(state.vgpr[l][4], c.returned) << "lane " << l;
        }
        // The tag is compared as a std::string because comparing two char pointers would compare
        // addresses. For these two cases the count shows that the translation does not read v2,
        // the data operand.
        if (c.tag == std::string("inc") || c.tag == std::string("dec_offset")) {
            EXPECT_EQ(Count(*block, Opcode::GetVectorRegister), 1u) << "only the address register is read";
        }
    }
}

TEST(DataShare, SixtyFourBitAtomics) {
    Harness harness;
    WaveState state;
    SetLaneVgpr(state, 1, LaneBase);
    state.SetVgpr(2, 1);
    state.SetVgpr(3, 0);
    // Only the low dword is set and the high one stays zero. Adding the 64-bit value 1 from v[2:3]
    // gives 0x100000000, so the low dword becomes 0 and the high one 1.
    for (int l = 0; l < kLanes; ++l)
        SetLdsDword(state, LaneBase(l), 0xFFFFFFFFu);
    harness.Run(Code().Sequence("add_u64"), state);
    // The carry crosses into the high dword.
    EXPECT_EQ(LdsDword(state, LaneBase(5)), 0u);
    EXPECT_EQ(LdsDword(state, LaneBase(5) + 4), 1u);

    // Compare v[2:3] with memory and store v[6:7] where they match: here the odd lanes.
    Harness cmp_harness;
    WaveState cmp;
    SetLaneVgpr(cmp, 1, LaneBase);
    // The high dwords are equal in each lane and only the low ones differ, so a comparison of the
    // high half alone would store in the even lanes too.
    SetLaneVgpr(cmp, 2, [](int l) { return l % 2 ? 0x11u : 0x22u; });
    cmp.SetVgpr(3, 0x33);
    cmp.SetVgpr(6, 0x66);
    cmp.SetVgpr(7, 0x77);
    for (int l = 0; l < kLanes; ++l) {
        SetLdsDword(cmp, LaneBase(l), 0x11);
        SetLdsDword(cmp, LaneBase(l) + 4, 0x33);
    }
    cmp_harness.Run(Code().Sequence("cmpst_rtn_b64"), cmp);
    for (int l = 0; l < kLanes; ++l) {
        SCOPED_TRACE(l);
        EXPECT_EQ(LdsDword(cmp, LaneBase(l)), l % 2 ? 0x66u : 0x11u);
        EXPECT_EQ(LdsDword(cmp, LaneBase(l) + 4), l % 2 ? 0x77u : 0x33u);
        // The old 64-bit value comes back in v[4:5] whether or not the lane stored its data.
        EXPECT_EQ(cmp.vgpr[l][4], 0x11u);
        EXPECT_EQ(cmp.vgpr[l][5], 0x33u);
    }
}

TEST(DataShare, CompareStoreWritesDataOneWhereMemoryEqualsDataZero) {
    Harness harness;
    WaveState state;
    SetLaneVgpr(state, 1, LaneBase);
    // Lanes 0, 3, 6 and so on hold the value in memory and must store 99. The others compare 41
    // with 40 and must leave memory as it was.
    SetLaneVgpr(state, 2, [](int l) { return l % 3 == 0 ? 40u : 41u; });
    state.SetVgpr(3, 99);
    state.SetVgpr(4, 0x5E5E5E5Eu);
    for (int l = 0; l < kLanes; ++l)
        SetLdsDword(state, LaneBase(l), 40);
    harness.Run(Code().Sequence("cmpst"), state);
    for (int l = 0; l < kLanes; ++l) {
        ASSERT_EQ(LdsDword(state, LaneBase(l)), l % 3 == 0 ? 99u : 40u) << "lane " << l;
        ASSERT_EQ(state.vgpr[l][4], 0x5E5E5E5Eu) << "no return register";
    }
}

TEST(DataShare, SwizzlePatterns) {
    struct Case {
        const char* tag;
        // Gives the lane whose v1 must arrive in v4 of the given lane. A plain function pointer is
        // enough because the lambdas capture nothing.
        int (*source)(int lane);
    };
    // The first three patterns stay within groups of four lanes: lane 6 reads lane 5 for
    // broadcast, 5 for reverse and 7 for xor. The bitmask patterns work on the low five bits and
    // keep the group of 32. For the mixed one, lane 38 has low bits 6, which become 4, then 5,
    // then 7, so it reads lane 39.
    const Case cases[] = {
        {"swizzle_broadcast", [](int l) { return (l & ~3) + 1; }},
        {"swizzle_reverse", [](int l) { return (l & ~3) + (3 - (l & 3)); }},
        {"swizzle_xor", [](int l) { return l ^ 1; }},
        {"swizzle_bitmask_or", [](int l) { return (l & ~31) | 5; }},
        // and 0x1C, or 0x01, xor 0x02
        {"swizzle_bitmask_mixed", [](int l) { return (l & ~31) | ((((l & 31) & 0x1C) | 0x01) ^ 0x02); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        Harness harness;
        WaveState state;
        SetLaneVgpr(state, 1, [](int l) { return 100u + static_cast<uint32_t>(l); });
        harness.Run(Code().Sequence(c.tag), state);
        EXPECT_TRUE(state.errors.empty()) << state.errors.front();
        for (int l = 0; l < kLanes; ++l)
            ASSERT_EQ(state.vgpr[l][4], 100u + static_cast<uint32_t>(c.source(l))) << "lane " << l;
    }
}

TEST(DataShare, AppendAndConsumeAddressTheCounterFromM0AndTheOffset) {
    struct Case {
        const char* tag;
        uint32_t counter;  // (M0 bits 16-31 + offset) / 4
        uint32_t after;
    };
    // Eight active lanes; the counter starts at 10.
    const Case cases[] = {{"append", 5, 18}, {"consume", 6, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        Harness harness;
        WaveState state;
        // The upper half is 16 bytes. With instruction offsets of 4 and 8 the byte addresses are
        // 20 and 24, which select counters 5 and 6.
        state.SetM0(0x00100000u);
        // Lanes 4 to 7 and 12 to 15 are active. The counter moves by the number of active lanes,
        // to 10 + 8 = 18 for append and 10 - 8 = 2 for consume.
        state.SetExecMask(0xF0F0u);
        state.gds_counters[c.counter] = 10;
        harness.Run(Code().Sequence(c.tag), state);
        EXPECT_TRUE(state.errors.empty()) << state.errors.front();
        EXPECT_EQ(state.gds_counters[c.counter], c.after);
        // Both operations return the count from before the change. Lane 4 is read because it is
        // the first active lane.
        EXPECT_EQ(state.vgpr[4][4], 10u);
    }
}

TEST(DataShare, SharedOperationsCarryTheGdsBit) {
    struct Case {
        const char* tag;
        Opcode opcode;
        uint32_t flags;
    };
    const Case cases[] = {{"write_gds", Opcode::WriteSharedU32, 1}, {"read_lds", Opcode::LoadSharedU32, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        Harness harness;
        WaveState state;
        const auto* block = harness.Run(Code().Sequence(c.tag), state);
        // Counting the matches keeps the test from passing when the expected opcode is not emitted
        // and the flag check in the loop is skipped.
        size_t found = 0;
        for (const auto& inst : block->Instructions()) {
            if (inst.GetOpcode() != c.opcode)
                continue;
            ++found;
            EXPECT_EQ(inst.Flags<uint32_t>(), c.flags);
        }
        EXPECT_EQ(found, 1u);
    }
}

TEST(DataShare, FragmentShadersKeepSharedDwordsInScratchRegisters) {
    Harness harness(Shader::HwStage::Fragment, Shader::SwStage::Fragment);
    // Registers v0 to v7 count as allocated, so the scratch registers start at v8. This has to be
    // set before Run, which translates with it.
    harness.runtime_info.num_allocated_vgprs = 8;
    WaveState state;
    // The address registers hold values that would fall outside the LDS: they are not used.
    state.SetVgpr(1, 0xFFFFFF00u);
    state.SetVgpr(4, 0xFFFFFF00u);
    SetLaneVgpr(state, 2, DataA);
    SetLaneVgpr(state, 5, DataB);
    const auto* block = harness.Run(Code().Sequence("fragment_roundtrip"), state);
    EXPECT_TRUE(state.errors.empty()) << state.errors.front();
    // The round trip must work without shared memory instructions: the stored dwords are held in
    // vector registers and copied from there by the loads.
    EXPECT_EQ(Count(*block, Opcode::LoadSharedU32) + Count(*block, Opcode::WriteSharedU32), 0u);
    for (int l = 0; l < kLanes; ++l) {
        ASSERT_EQ(state.vgpr[l][3], DataA(l));
        ASSERT_EQ(state.vgpr[l][6], DataB(l));
        // One scratch register per offset, above the allocated ones.
        ASSERT_EQ(state.vgpr[l][8], DataA(l));
        ASSERT_EQ(state.vgpr[l][9], DataB(l));
    }
}

TEST(DataShareDeathTest, FragmentAccessesOtherThanAlignedDwordsStop) {
    struct Case {
        const char* tag;
        const char* message;
    };
    const Case cases[] = {
        {"fragment_unaligned", "Unexpected shared memory offset alignment: 4"},
        {"fragment_b64", "Unexpected shared memory offset alignment: 256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        // The statement runs in a child process, so the stop does not end the test run. The
        // harness is built inside it, and the message is matched as a regular expression against
        // the child's stderr.
        EXPECT_EXIT(
            {
                Harness harness(Shader::HwStage::Fragment, Shader::SwStage::Fragment);
                WaveState state;
                harness.Run(Code().Sequence(c.tag), state);
            },
            testing::ExitedWithCode(kStopCode), c.message);
    }
}

TEST(DataShare, UntranslatedOperationsFailTheTranslation) {
    Harness harness;
    WaveState state;
    // Here Run must return normally: an operation without a translation is recorded in the info,
    // unlike the cases that end the process.
    harness.Run(Code().Sequence("missing"), state);
    EXPECT_TRUE(harness.info.translation_failed);
}

// V_READLANE_B32 in its VOP3 form, s4 = v1 read in lane s5; the assembler offers only the short form.
constexpr uint32_t kReadLaneVop3[] = {0xD2020004u, 0x00000B01u};
// The same with an SGPR (s1) as the value to read, which only a vector register may be.
constexpr uint32_t kReadLaneScalarSource[] = {0xD2020004u, 0x00000A01u};

TEST(LaneOperations, ReadAndWriteSingleLanes) {
    // The cases hold spans, which own nothing, so the decoded instructions stay in a local that
    // lasts as long as the cases.
    const auto vop3 = Shader::Gcn::DecodeProgram(kReadLaneVop3);
    struct Case {
        const char* name;
        std::span<const Shader::Gcn::GcnInst> insts;
        uint64_t exec;
        uint32_t lane_select;  // s5
        uint32_t lane_read;    // the lane whose v1 lands in s4
    };
    // In the first case the lowest set bit of exec is bit 3, so lane 3 is read and the select of
    // 40 is ignored. The VOP3 case reads lane 40 although only lane 0 is active, since readlane
    // does not depend on exec. The wide select of 104 wraps to 104 - 64 = 40.
    const Case cases[] = {
        {"readfirstlane", Code().Sequence("readfirstlane"), 0xFFFF000000000008ull, 40, 3},
        {"readlane", Code().Sequence("readlane"), ~0ull, 40, 40},
        {"readlane_vop3", vop3, 0x1ull, 40, 40},
        // The hardware takes the lane select modulo 64; a wider value never reads outside the wave.
        {"readlane_wide_select", Code().Sequence("readlane"), ~0ull, 104, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness harness;
        WaveState state;
        SetLaneVgpr(state, 1, [](int l) { return 500u + static_cast<uint32_t>(l); });
        state.SetSgpr(5, c.lane_select);
        state.SetExecMask(c.exec);
        harness.Run(c.insts, state);
        EXPECT_FALSE(harness.info.translation_failed);
        EXPECT_TRUE(state.errors.empty()) << state.errors.front();
        // A scalar has one value for the whole wave, so the first and the last lane must agree.
        EXPECT_EQ(state.Sgpr(4, 0), 500u + c.lane_read);
        EXPECT_EQ(state.Sgpr(4, 63), 500u + c.lane_read);
    }

    Harness harness;
    WaveState state;
    // Each lane starts with a different value, so a write to more than the selected lane, 33,
    // would show.
    SetLaneVgpr(state, 2, [](int l) { return 700u + static_cast<uint32_t>(l); });
    state.SetSgpr(4, 0xABCD);
    harness.Run(Code().Sequence("writelane"), state);
    for (int l = 0; l < kLanes; ++l)
        ASSERT_EQ(state.vgpr[l][2], l == 33 ? 0xABCDu : 700u + static_cast<uint32_t>(l)) << "lane " << l;
}

TEST(LaneOperationsDeathTest, ReadLaneOfAScalarSourceStops) {
    // Decoding happens outside the death test, so the expected stop has to come from running the
    // instructions and not from the decoder.
    const auto insts = Shader::Gcn::DecodeProgram(kReadLaneScalarSource);
    EXPECT_EXIT(
        {
            Harness harness;
            WaveState state;
            harness.Run(insts, state);
        },
        testing::ExitedWithCode(kStopCode), "Assertion Failed!");
}

}  // namespace
