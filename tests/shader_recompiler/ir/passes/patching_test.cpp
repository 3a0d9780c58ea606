// Resource patching: the records the descriptors bind to, and the rewritten accesses (buffer addresses evaluated
// against the hardware's addressing rules, image coordinates, and the decomposition of sampling addresses).
#include <functional>

#include "resource_test_util.h"

namespace AmdGpu {
// A process-wide switch defined in the emulator's own code. NoMsaaSwitchResolvesMultisampledViews
// turns it on and must turn it off again, as the other tests expect multisampled views.
extern bool no_msaa;
}  // namespace AmdGpu

namespace {

using namespace shader_resources_test;
using Shader::BufferType;

// The IR types are single bits that can be ORed, which is how a record's `used_types` gathers the
// access widths.
constexpr uint32_t kU8 = static_cast<uint32_t>(Type::U8);
constexpr uint32_t kU16 = static_cast<uint32_t>(Type::U16);
constexpr uint32_t kU32 = static_cast<uint32_t>(Type::U32);
constexpr uint32_t kU64 = static_cast<uint32_t>(Type::U64);
constexpr uint32_t kF32 = static_cast<uint32_t>(Type::F32);

// Index, vector offset and scalar offset, all constant 0, for tests that look at the records and
// not at the address.
Value ZeroAddress(Fixture& f) {
    return f.Address(f.ir.Imm32(0u), f.ir.Imm32(0u), f.ir.Imm32(0u));
}

// Each case emits accesses, patches, and compares the number of records and the merged properties
// of the first one. A record gathers what its accesses need: widths are ORed, and one store is
// enough to mark it written.
TEST(ResourcePatching, BufferRecordsAreSharedAndMerged) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> build;
        size_t buffers;
        uint32_t used_types;
        bool is_written;
        bool is_formatted;
    };
    const Case cases[] = {
        {"two widths through one V# share a record",
         [](Fixture& f) {
             const Value v = f.Buffer(0, VSharp{});
             f.ir.LoadBufferU32(1, v, ZeroAddress(f), {});
             f.ir.LoadBufferU16(v, ZeroAddress(f), {});
         },
         1, kU32 | kU16, false, false},
        {"a store and a load share a written record",
         [](Fixture& f) {
             const Value v = f.Buffer(0, VSharp{});
             // The store comes first and the load second, so the case also shows that a later read
             // does not clear the written mark.
             f.ir.StoreBufferU32(1, v, ZeroAddress(f), f.ir.Imm32(1u), {});
             f.ir.LoadBufferU64(v, ZeroAddress(f), {});
         },
         1, kU32 | kU64, true, false},
        {"a typed load uses every raw width",
         [](Fixture& f) { f.ir.LoadBufferFormat(f.Buffer(0, VSharp{}), ZeroAddress(f), {}); },
         1, kU8 | kU16 | kU32 | kF32, false, true},
        {"float atomics without device support count as 32-bit integers",
         [](Fixture& f) { f.ir.BufferAtomicFMin(f.Buffer(0, VSharp{}), ZeroAddress(f), f.ir.Imm32(1.0f), {}); },
         1, kU32, true, false},
        {"different V# sources are different records",
         [](Fixture& f) {
             // Both V#s have equal contents and differ only in where they are read from (user data
             // 0 and 4), so records are told apart by source, not by value.
             f.ir.LoadBufferU8(f.Buffer(0, VSharp{}), ZeroAddress(f), {});
             f.ir.LoadBufferU8(f.Buffer(4, VSharp{}), ZeroAddress(f), {});
         },
         2, kU8, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.build(f);
        f.Patch();
        // Fatal, because the next line indexes the list and would be out of bounds on an empty
        // one.
        ASSERT_EQ(f.t.info.buffers.size(), c.buffers);
        const Shader::BufferResource& record = f.t.info.buffers[0];
        EXPECT_EQ(record.used_types, c.used_types);
        EXPECT_EQ(record.is_written, c.is_written);
        EXPECT_EQ(record.is_formatted, c.is_formatted);
        EXPECT_EQ(record.buffer_type, BufferType::Guest);
        for (const Inst& inst : *f.block) {
            // After patching, argument 0 is no longer the four V# words but the constant index of
            // a record, so it has to lie below the record count.
            if (Shader::Optimization::IsBufferInstruction(inst)) {
                EXPECT_TRUE(inst.Arg(0).IsImmediate() && inst.Arg(0).U32() < c.buffers);
            }
        }
    }
}

TEST(ResourcePatching, BufferWordsAreLocatedOrInline) {
    Fixture f;
    // Word 3 of a valid V# goes into user data 5, the register the composite reads it from; the
    // other three words are constants.
    f.t.user_data[5] = VSharp{}.Words()[3];
    const Value v = f.ir.CompositeConstruct(f.ir.Imm32(0x1000u), f.ir.Imm32(0u), f.ir.Imm32(256u),
                                            f.ir.GetUserData(ScalarReg{5}));
    f.ir.LoadBufferU32(1, v, ZeroAddress(f), {});
    f.Patch();
    ASSERT_EQ(f.t.info.buffers.size(), 1u);
    const Shader::BufferResource& record = f.t.info.buffers[0];
    // Bit i is set when word i is fetched at bind time. Only word 3 comes from user data, hence 1
    // << 3 = 0x8 with location 5, while the constants are kept in `inline_words`.
    EXPECT_EQ(record.location_mask, 0x8u);
    EXPECT_EQ(record.word_locations[3], 5u);
    EXPECT_EQ(record.inline_words[0], 0x1000u);
    EXPECT_EQ(record.inline_words[2], 256u);
}

// Two ways of forming a V# that cannot be described by word locations alone: constant bits ORed
// into word 1, and a base address relative to the program counter.
TEST(ResourcePatching, PatchesBecomeAddressModes) {
    Fixture f;
    const U32 w1 = f.ir.BitwiseOr(f.ir.GetUserData(ScalarReg{1}), f.ir.Imm32(0x100000u));
    const Value strided = f.ir.CompositeConstruct(f.ir.GetUserData(ScalarReg{0}), w1, f.ir.GetUserData(ScalarReg{2}),
                                                  f.ir.GetUserData(ScalarReg{3}));
    f.ir.LoadBufferU32(1, strided, ZeroAddress(f), {});
    // The two constants must be folded into one offset: 0x40 + 0x200 = 0x240, found again in
    // inline word 0 of the second record.
    const U32 base = f.ir.IAdd(f.ir.GetPcLo(f.ir.Imm32(0x40u)), f.ir.Imm32(0x200u));
    const Value inline_cbuf = f.ir.CompositeConstruct(base, f.ir.Imm32(0u), f.ir.Imm32(64u), f.ir.Imm32(0x27FACu));
    f.ir.LoadBufferU32(1, inline_cbuf, ZeroAddress(f), {});
    f.t.user_data = {};
    // Only dword 3 is set, so words 0 and 2 of the first V# read as 0 and word 1 consists of
    // nothing but the ORed bits.
    f.t.user_data[3] = VSharp{}.Words()[3];
    f.Patch();
    ASSERT_EQ(f.t.info.buffers.size(), 2u);
    // Records follow the order of the accesses: 0 is the V# with the ORed word, 1 the one relative
    // to the code.
    EXPECT_EQ(f.t.info.buffers[0].address_mode, Shader::BufferAddressMode::OrWord1);
    EXPECT_EQ(f.t.info.buffers[0].extra_word1_bits, 0x100000u);
    EXPECT_EQ(f.t.info.buffers[1].address_mode, Shader::BufferAddressMode::CodeRelative);
    EXPECT_EQ(f.t.info.buffers[1].inline_words[0], 0x240u);
}

// The flags of a ReadConst carry the place of its dword in the flattened buffer. The test gives a
// place to one of four reads and leaves the others without.
TEST(ResourcePatching, UnflattenedConstantReadHasNoLocation) {
    Fixture f;
    const Value table = f.ir.CompositeConstruct(f.ir.GetUserData(ScalarReg{0}), f.ir.GetUserData(ScalarReg{1}));
    std::array<Value, 4> w;
    for (uint32_t i = 0; i < 4; ++i)
        w[i] = f.ir.ReadConst(table, f.ir.Imm32(i));
    f.ir.LoadBufferU32(1, f.ir.CompositeConstruct(w[0], w[1], w[2], w[3]), ZeroAddress(f), {});
    // Must happen before Patch, which turns the flag into the record's word location.
    w[1].InstRef()->SetFlags(uint64_t{20});  // only word 1 was given a flat location
    f.Patch();
    const Shader::BufferResource& record = f.t.info.buffers[0];
    EXPECT_EQ(record.word_locations[1], 20u);
    // These words must get the explicit marker: a location of 0 would be valid and point to
    // user-data dword 0.
    for (size_t i : {0u, 2u, 3u})
        EXPECT_EQ(record.word_locations[i], Shader::kUnknownWordLocation) << i;
    // The record is absent at bind time instead of reading user-data dword 0.
    EXPECT_EQ(record.GetSharpWords(f.t.info), (std::array<uint32_t, 4>{1, 0, 0, 0}));
}

// Index, offset and scalar offset are read from user data, so the patched address stays an
// expression. It is then evaluated for several inputs and compared with a formula written out by
// hand for the case.
TEST(ResourcePatching, BufferAddressFollowsTheAddressingRules) {
    struct Case {
        const char* name;
        VSharp sharp;
        BufferInstInfo flags;
        // Picks both the emitter call in the switch below and the instruction looked up after
        // patching.
        Opcode op;
        // When set, the scalar offset is the immediate 32 instead of user data 10, which lets the
        // pass treat it as a constant.
        bool soffset_constant;
        bool compute;
        // index, vector offset, scalar offset, lane -> address in access units
        std::function<uint32_t(uint32_t, uint32_t, uint32_t, uint32_t)> expected;
    };
    // Byte address in a swizzled buffer: `istride` consecutive records are interleaved element by
    // element. With index 37, offset 8 + 44 = 52, stride 32 and elements and index stride of 16:
    // (37 / 16) * 32 + (52 / 16) * 16 = 112, times 16 is 1792, plus 5 * 16 for the record within
    // its group and 4 for the byte within the element gives 1876, or dword 469.
    const auto swizzled = [](uint32_t index, uint32_t offset, uint32_t stride, uint32_t elem, uint32_t istride) {
        return ((index / istride) * stride + (offset / elem) * elem) * istride + (index % istride) * elem +
               offset % elem;
    };
    // The result is in units of the access: bytes unshifted, 16-bit by 1, dwords by 2, 64-bit by
    // 3. Typed loads count whole texels, so 16_16 shifts by 2 and 8_8 by 1. For index 37, stride
    // 16 and a constant offset of 32 the first case gives (592 + 32) / 4 = 156. The last adds the
    // lane to the index: with lane 63 it is (100 * 4 + 32) / 4 = 108. Where `idxen` or `offen` is
    // clear, the formula leaves that operand out.
    const Case cases[] = {
        {"stride 16, index, constant scalar offset 32: index x 4 + 8 dwords", VSharp{.stride = 16},
         BufferInstInfo{.idxen = 1}, Opcode::LoadBufferU32, true, false,
         [](uint32_t i, uint32_t, uint32_t s, uint32_t) { return (i * 16 + s) / 4; }},
        {"index and offset with instruction offset", VSharp{.stride = 12},
         BufferInstInfo{.idxen = 1, .offen = 1, .imm_offset = 8}, Opcode::LoadBufferU32, false, false,
         [](uint32_t i, uint32_t o, uint32_t s, uint32_t) { return (i * 12 + 8 + s + o) >> 2; }},
        {"bytes are not shifted", VSharp{.stride = 7}, BufferInstInfo{.idxen = 1, .offen = 1},
         Opcode::LoadBufferU8, false, false,
         [](uint32_t i, uint32_t o, uint32_t s, uint32_t) { return i * 7 + s + o; }},
        {"16-bit units", VSharp{.stride = 6}, BufferInstInfo{.offen = 1, .imm_offset = 2}, Opcode::StoreBufferU16,
         false, false, [](uint32_t, uint32_t o, uint32_t s, uint32_t) { return (2 + s + o) >> 1; }},
        {"64-bit units", VSharp{.stride = 8}, BufferInstInfo{.idxen = 1}, Opcode::LoadBufferU64, false, false,
         [](uint32_t i, uint32_t, uint32_t s, uint32_t) { return (i * 8 + s) >> 3; }},
        {"typed 16_16 counts in 16-bit units", VSharp{.stride = 4, .dfmt = 5}, BufferInstInfo{.idxen = 1},
         Opcode::LoadBufferFormatF32, false, false,
         [](uint32_t i, uint32_t, uint32_t s, uint32_t) { return (i * 4 + s) >> 2; }},
        {"instruction format 8_8 overrides the V#", VSharp{.stride = 2, .dfmt = 14},
         BufferInstInfo{.idxen = 1, .dfmt = 3}, Opcode::LoadBufferFormatF32, false, false,
         [](uint32_t i, uint32_t, uint32_t s, uint32_t) { return (i * 2 + s) >> 1; }},
        {"swizzled, 16-byte elements, index stride 16",
         VSharp{.stride = 32, .element_size = 3, .index_stride = 1, .swizzle = true},
         BufferInstInfo{.idxen = 1, .offen = 1}, Opcode::LoadBufferU32, false, false,
         [&](uint32_t i, uint32_t o, uint32_t s, uint32_t) { return swizzled(i, s + o, 32, 16, 16) >> 2; }},
        {"thread id added to the index in compute", VSharp{.stride = 4, .add_tid = true},
         BufferInstInfo{.idxen = 1}, Opcode::LoadBufferU32, true, true,
         [](uint32_t i, uint32_t, uint32_t s, uint32_t lane) { return ((i + lane) * 4 + s) >> 2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Adding the thread id is accepted only in compute; ThreadIdAddressingOutsideComputeStops
        // covers the refusal.
        if (c.compute)
            f.t.info.sw_stage = Shader::SwStage::Compute;
        const Value v = f.Buffer(0, c.sharp);
        const Value soffset = c.soffset_constant ? Value{32u} : Value{f.ir.GetUserData(ScalarReg{10})};
        const Value address = f.Address(f.ir.GetUserData(ScalarReg{8}), f.ir.GetUserData(ScalarReg{9}), soffset);
        switch (c.op) {
        case Opcode::LoadBufferU8:
            f.ir.LoadBufferU8(v, address, c.flags);
            break;
        case Opcode::StoreBufferU16:
            f.ir.StoreBufferU16(v, address, f.ir.Imm16(uint16_t{1}), c.flags);
            break;
        case Opcode::LoadBufferU64:
            f.ir.LoadBufferU64(v, address, c.flags);
            break;
        // The emitter method is named for the format load, the opcode for its float result; both
        // mean the same access.
        case Opcode::LoadBufferFormatF32:
            f.ir.LoadBufferFormat(v, address, c.flags);
            break;
        default:
            f.ir.LoadBufferU32(1, v, address, c.flags);
            break;
        }
        f.Patch();
        const Inst* access = f.First(c.op);
        ASSERT_NE(access, nullptr);
        // All zeros, a small mixed set, and one whose index 37 lies beyond the first group of 16
        // records, so that the group term of the swizzled formula is exercised.
        for (const auto& [index, offset, soff, lane] : {std::array<uint32_t, 4>{0, 0, 0, 0},
                                                        std::array<uint32_t, 4>{3, 20, 64, 5},
                                                        std::array<uint32_t, 4>{37, 44, 8, 63}}) {
            Evaluator e;
            // Start from the program's own user data, so registers other than 8 to 10 keep the
            // values the fixture put there.
            e.user_data = f.t.user_data;
            e.user_data[8] = index;
            e.user_data[9] = offset;
            e.user_data[10] = soff;
            e.lane_id = lane;
            // With a constant scalar offset the register value `soff` is not part of the program,
            // so the formula has to be fed 32.
            EXPECT_EQ(e.U(access->Arg(1)), c.expected(index, offset, c.soffset_constant ? 32 : soff, lane))
                << index << " " << offset << " " << soff;
        }
    }
}

TEST(ResourcePatchingDeathTest, ThreadIdAddressingOutsideComputeStops) {
    Fixture f;
    f.ir.LoadBufferU32(1, f.Buffer(0, VSharp{.stride = 4, .add_tid = true}), ZeroAddress(f),
                       BufferInstInfo{.idxen = 1, .offen = 1});
    // EXPECT_EXIT runs the statement in a child process, so the stop ends the child only. The exit
    // code and the message are both checked, which rules out a stop for another reason.
    EXPECT_EXIT(f.Patch(), testing::ExitedWithCode(shader_ir_test::kStopCode), "outside of compute");
}

TEST(ResourcePatching, FullBufferListThrows) {
    Fixture f;
    // Word 0 differs in each V#, so none of the 41 can share a record and the list has to
    // overflow.
    for (uint32_t i = 0; i < 41; ++i)
        f.ir.LoadBufferU32(1, f.ir.CompositeConstruct(f.ir.Imm32(i), f.ir.Imm32(0u), f.ir.Imm32(0u), f.ir.Imm32(0u)),
                           ZeroAddress(f), {});
    // The steps are run one by one, in the order discovery, flat buffer, patching, so that only
    // the patching pass stands inside EXPECT_THROW.
    const ResourceDiscoveryList list = f.Discover();
    f.t.info.RefreshFlatBuf();
    EXPECT_THROW(Shader::Optimization::ResourcePatchingPass(f.t.info, list, f.profile), std::bad_alloc);
}

// Shared-memory operations on the global data share become ordinary buffer accesses to a single
// record of its own type. A 64-bit load, a 16-bit write and a 32-bit atomic are merged, so the
// record must show all three widths and be written.
TEST(ResourcePatching, GlobalDataShareBecomesOneBuffer) {
    Fixture f;
    const U32 address = f.ir.GetUserData(ScalarReg{0});
    const Value loaded = f.ir.LoadShared(64, false, address, true);
    f.ir.WriteShared(16, f.ir.Imm16(uint16_t{3}), address, true);
    const Value sum = f.ir.SharedAtomicIMin(address, f.ir.Imm32(2u), true, true);
    // The results are stored in registers so that the load and the atomic have uses the rewrite
    // must carry over.
    f.ir.SetVectorReg(VectorReg{0}, U32{sum});
    f.ir.SetVectorReg(VectorReg{1}, U32{f.ir.CompositeExtract(f.ir.UnpackUint2x32(U64{loaded}), 0)});
    f.Patch();
    ASSERT_EQ(f.t.info.buffers.size(), 1u);
    const Shader::BufferResource& gds = f.t.info.buffers[0];
    EXPECT_EQ(gds.buffer_type, BufferType::GdsBuffer);
    EXPECT_EQ(gds.used_types, kU32 | kU16 | kU64);
    EXPECT_TRUE(gds.is_written);
    // The write is replaced, not duplicated: the shared form is gone and exactly one buffer store
    // has taken its place.
    EXPECT_EQ(f.Count(Opcode::WriteSharedU16), 0u);
    EXPECT_EQ(f.Count(Opcode::StoreBufferU16), 1u);
    Inst* atomic = f.First(Opcode::BufferAtomicSMin32);
    ASSERT_NE(atomic, nullptr);
    Evaluator e;
    // One byte address, two scales: 40 / 4 = 10 for the 32-bit atomic and 40 / 8 = 5 for the
    // 64-bit load.
    e.user_data[0] = 40;
    EXPECT_EQ(e.U(atomic->Arg(1)), 10u);  // the byte address in dwords
    EXPECT_EQ(e.U(f.First(Opcode::LoadBufferU64)->Arg(1)), 5u);
}

TEST(ResourcePatching, GlobalDataShareFollowsEveryBuffer) {
    // A data-ring access before the first buffer access still binds after it: buffers are in binding order.
    Fixture f;
    f.ir.SharedAtomicIAdd(f.ir.Imm32(8u), f.ir.Imm32(1u), true);
    f.ir.LoadBufferU32(1, f.Buffer(0, VSharp{}), ZeroAddress(f), {});
    f.Patch();
    ASSERT_EQ(f.t.info.buffers.size(), 2u);
    EXPECT_EQ(f.t.info.buffers[0].buffer_type, BufferType::Guest);
    EXPECT_EQ(f.t.info.buffers[1].buffer_type, BufferType::GdsBuffer);
    // The atomic comes first in the program yet names record 1, and the later load names record 0:
    // the index follows binding order, not program order.
    EXPECT_EQ(f.First(Opcode::BufferAtomicIAdd32)->Arg(0), Value{1u});
    EXPECT_EQ(f.First(Opcode::LoadBufferU32)->Arg(0), Value{0u});
}

// The words of the unpacked Ballot of a mask, as the translator reads EXEC_LO and EXEC_HI.
std::pair<U32, U32> BallotWords(Fixture& f, const U1& mask) {
    // The ballot is a 64-bit mask of the lanes for which `mask` holds; component 0 has lanes 0 to
    // 31 and component 1 lanes 32 to 63.
    const Value halves = f.ir.UnpackUint2x32(f.ir.Ballot(mask));
    return {U32{f.ir.CompositeExtract(halves, 0)}, U32{f.ir.CompositeExtract(halves, 1)}};
}

// The execution mask the append or consume was made under (one SSA value with the guest's EXEC reads).
U1 ExecOf(const U32& counter) {
    // Tests must take the mask from the counter instruction itself: the pass accepts a lane offset
    // only if it is counted over this mask, as the cases of CounterLaneOffsetOfAnotherShapeStops
    // show.
    return U1{counter.InstRef()->Arg(1)};
}

// A guest append reserves slots for the whole wave, and each lane adds its rank among the active
// lanes. The patched atomic adds 1 per invocation and so already returns a slot of its own to
// each; keeping the rank would count it twice. Both orders in which a shader may add the rank are
// covered.
TEST(ResourcePatching, AppendCounterLosesTheLaneOffset) {
    Fixture f;
    const U32 slot = f.ir.DataAppend(f.ir.Imm32(4u));
    const auto [low, high] = BallotWords(f, ExecOf(slot));
    // The rank: active lanes below this one, counted from 0 over the high word and then over the
    // low word.
    const U32 offset = f.ir.MaskedBitCount(low, f.ir.MaskedBitCount(high, f.ir.Imm32(0u), true), false);
    const U32 lane_slot = f.ir.IAdd(slot, offset);
    f.ir.SetVectorReg(VectorReg{1}, lane_slot);
    // The other order: the high-word count takes the append as its addend and the low-word count that sum.
    const U32 second = f.ir.DataAppend(f.ir.Imm32(8u));
    const auto [low2, high2] = BallotWords(f, ExecOf(second));
    const U32 counted = f.ir.MaskedBitCount(low2, f.ir.MaskedBitCount(high2, second, true), false);
    f.ir.SetVectorReg(VectorReg{2}, counted);
    f.Patch();
    EXPECT_EQ(f.Count(Opcode::DataAppend), 0u);
    Inst* atomic = f.First(Opcode::BufferAtomicIAdd32);
    ASSERT_NE(atomic, nullptr);
    // The counter operand is passed on unchanged, 4 stays 4, whereas the byte address in
    // GlobalDataShareBecomesOneBuffer was divided by the access size.
    EXPECT_EQ(atomic->Arg(1), Value{4u});
    EXPECT_EQ(atomic->Arg(2), Value{1u});
    // The addition survives with new operands: the atomic's result plus 0 in place of the rank.
    EXPECT_EQ(lane_slot.InstRef()->Arg(0), Value{atomic});
    EXPECT_EQ(lane_slot.InstRef()->Arg(1), Value{0u});
    // The second count's uses now read the second atomic.
    const Inst& set = f.block->back();
    ASSERT_EQ(set.GetOpcode(), Opcode::SetVectorRegister);
    ASSERT_EQ(set.Arg(1).InstRef()->GetOpcode(), Opcode::BufferAtomicIAdd32);
    EXPECT_EQ(set.Arg(1).InstRef()->Arg(1), Value{8u});
}

// The pass may drop an offset only when it is exactly the lane's rank under the append's mask.
// Each case changes one part of that pattern and must stop, since removing a different offset
// would silently alter the slots.
TEST(ResourcePatching, CounterLaneOffsetOfAnotherShapeStops) {
    struct Case {
        const char* name;
        // Builds the offset added to the append from the append's execution mask.
        std::function<U32(Fixture&, const U1& exec)> offset;
    };
    const Case cases[] = {
        {"the low word of another mask's ballot",
         [](Fixture& f, const U1&) {
             // The right shape over the wrong lanes: the ballot is of a constant true, not of the
             // append's mask.
             const auto [low, high] = BallotWords(f, f.ir.Imm1(true));
             return f.ir.MaskedBitCount(low, f.ir.MaskedBitCount(high, f.ir.Imm32(0u), true), false);
         }},
        {"the inner count not from 0",
         [](Fixture& f, const U1& exec) {
             // Starting at 5 would shift each slot by 5, which is lost if the whole offset is
             // removed.
             const auto [low, high] = BallotWords(f, exec);
             return f.ir.MaskedBitCount(low, f.ir.MaskedBitCount(high, f.ir.Imm32(5u), true), false);
         }},
        {"the words swapped",
         [](Fixture& f, const U1& exec) {
             // Each word is valid by itself, but the high word is counted as the low one and the
             // other way round.
             const auto [low, high] = BallotWords(f, exec);
             return f.ir.MaskedBitCount(high, f.ir.MaskedBitCount(low, f.ir.Imm32(0u), true), false);
         }},
        {"a mask that is no ballot",
         [](Fixture& f, const U1& exec) {
             const auto [low, high] = BallotWords(f, exec);
             // The outer count reads plain user data, about which nothing is known, while the
             // inner one is correct.
             const U32 other = f.ir.GetUserData(ScalarReg{3});
             return f.ir.MaskedBitCount(other, f.ir.MaskedBitCount(high, f.ir.Imm32(0u), true), false);
         }},
        {"the inner count over the low word",
         [](Fixture& f, const U1& exec) {
             const auto [low, high] = BallotWords(f, exec);
             // The low word is counted in both places, so the high half of the mask is missing.
             return f.ir.MaskedBitCount(low, f.ir.MaskedBitCount(low, f.ir.Imm32(0u), true), false);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const U32 slot = f.ir.DataAppend(f.ir.Imm32(4u));
        // The append is built first because the offset is derived from its execution mask.
        f.ir.SetVectorReg(VectorReg{1}, f.ir.IAdd(slot, c.offset(f, ExecOf(slot))));
        EXPECT_EXIT(f.Patch(), testing::ExitedWithCode(shader_ir_test::kStopCode),
                    "Assertion Failed!\nUnexpected lane offset of the counter result");
    }
    // The high-word-first order with the low word over another mask's ballot.
    Fixture f;
    const U32 slot = f.ir.DataAppend(f.ir.Imm32(4u));
    const auto [low, high] = BallotWords(f, f.ir.Imm1(true));
    // Here the append is the starting value of the inner count, which the pass matches separately
    // from the addition above, so the mask check is tested on this path too.
    f.ir.SetVectorReg(VectorReg{1}, f.ir.MaskedBitCount(low, f.ir.MaskedBitCount(high, slot, true), false));
    EXPECT_EXIT(f.Patch(), testing::ExitedWithCode(shader_ir_test::kStopCode), "Unexpected lane offset");
}

// Images.

Value Coords(Fixture& f, std::initializer_list<uint32_t> components) {
    // Integer coordinates as constants, so a test can tell by value which components survive
    // patching.
    std::vector<Value> values;
    for (uint32_t c : components)
        values.push_back(f.ir.Imm32(c));
    return f.ir.CompositeConstruct(values);
}

TEST(ResourcePatching, ImageRecordsAndStorageAccess) {
    Fixture f;
    // Selectors 4 to 6 name components x to z and 1 the constant one, so a read gives (y, x, z,
    // 1). x and y are exchanged to make a missing reordering visible, and writes need the inverse
    // mapping.
    const Value image = f.Image(0, TSharp{.dst_sel = {5, 4, 6, 1}});
    const Value read = f.ir.ImageRead(image, Coords(f, {1, 2, 0, 0}), f.ir.Imm32(0u), f.ir.Imm32(0u), {});
    const Value read_x = f.ir.CompositeExtract(read, 0);
    f.ir.SetVectorReg(VectorReg{0}, F32{read_x});
    const Value color = f.ir.CompositeConstruct(f.ir.Imm32(0.25f), f.ir.Imm32(0.5f), f.ir.Imm32(0.75f), f.ir.Imm32(1.0f));
    f.ir.ImageWrite(image, Coords(f, {3, 4, 0, 0}), f.ir.Imm32(0u), f.ir.Imm32(0u), color, {});
    f.Patch();
    ASSERT_EQ(f.t.info.images.size(), 1u);
    const Shader::ImageResource& record = f.t.info.images[0];
    EXPECT_TRUE(record.is_written);
    EXPECT_TRUE(record.direct_texel_access);
    // A T# has eight words, and here each of them comes from user data.
    EXPECT_EQ(record.location_mask, 0xFFu);
    const Inst* write = f.First(Opcode::ImageWrite);
    ASSERT_NE(write, nullptr);
    EXPECT_EQ(write->Arg(0), Value{0u});
    // No level and no sample index: both operands absent, as the back end expects of a storage access.
    EXPECT_TRUE(write->Arg(2).IsEmpty());
    EXPECT_TRUE(write->Arg(3).IsEmpty());
    Evaluator e;
    // A 2D view takes two coordinates; the unused zeros at the end are dropped.
    EXPECT_EQ(e.Eval(write->Arg(1)), (std::vector<uint32_t>{3, 4}));
    // Output component c takes the value component whose selector is 4 + c: y <- x, x <- y, z <- z, w <- 0.
    EXPECT_EQ(e.Eval(write->Arg(4)), (std::vector<uint32_t>{Evaluator::B(0.5f), Evaluator::B(0.25f),
                                                             Evaluator::B(0.75f), Evaluator::B(0.0f)}));
    // The read of a storage view is reordered by the destination select (its uses now see the reordering).
    const Inst* shuffled = read_x.InstRef()->Arg(0).InstRef();
    ASSERT_EQ(shuffled->GetOpcode(), Opcode::CompositeConstructF32x4);
    // Selector 5 in the first place means component 5 - 4 = 1 of the texel; selector 1 in the last
    // place yields the constant 1.0 without reading the texel.
    EXPECT_EQ(shuffled->Arg(0).InstRef()->Arg(1), Value{1u});  // component y of the new read
    EXPECT_EQ(shuffled->Arg(3), Value{1.0f});
}

// A cube's storage view is a 2D array, which the back end declares arrayed whatever the array flag: the face
// stays in the coordinates.
TEST(ResourcePatching, CubeStorageAccessKeepsTheFace) {
    // The result must not depend on the flag: if it decided the number of coordinates, a cube
    // access without it would lose the face, 5 here.
    for (const bool is_array : {false, true}) {
        SCOPED_TRACE(is_array ? "array flag set" : "array flag clear");
        Fixture f;
        const Value image = f.Image(0, TSharp{.type = 11});
        const Value color = f.ir.CompositeConstruct(f.ir.Imm32(0.0f), f.ir.Imm32(0.0f), f.ir.Imm32(0.0f), f.ir.Imm32(0.0f));
        f.ir.ImageWrite(image, Coords(f, {3, 4, 5, 0}), f.ir.Imm32(0u), f.ir.Imm32(0u), color,
                        TextureInstInfo{.array = is_array});
        f.Patch();
        const Inst* write = f.First(Opcode::ImageWrite);
        ASSERT_NE(write, nullptr);
        Evaluator e;
        EXPECT_EQ(e.Eval(write->Arg(1)), (std::vector<uint32_t>{3, 4, 5}));
    }
}

// When an access names a mip level, the level follows the last coordinate. Its position thus
// depends on the image type and the array flag, and the pass must both find it and remove it from
// the coordinates.
TEST(ResourcePatching, StorageMipBinding) {
    struct Case {
        const char* name;
        uint32_t type;
        // The instruction's array flag, not the image's type. A 2D array accessed without it has
        // two coordinates, so the mip is component 2 and not 3.
        bool is_array;
        bool constant;
        size_t mip_component;
        // In this table 2 goes with a constant level, which can be fixed in the view, and 1 with a
        // level computed by the shader.
        uint16_t mip_binding;
    };
    const Case cases[] = {
        {"2D, constant mip", 9, false, true, 2, 2},
        {"2D, computed mip", 9, false, false, 2, 1},
        {"1D", 8, false, true, 1, 2},
        {"2D array used as 2D", 13, false, true, 2, 2},
        {"2D array", 13, true, false, 3, 1},
        {"3D", 10, false, true, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const Value image = f.Image(0, TSharp{.type = c.type});
        std::array<Value, 4> coords{Value{1u}, Value{2u}, Value{3u}, Value{4u}};
        // Overwrites the component that should be recognised as the level. The others keep 1 to 4,
        // so taking the wrong one shows up as a different constant.
        coords[c.mip_component] = c.constant ? Value{3u} : Value{f.ir.GetUserData(ScalarReg{12})};
        const Value color = f.ir.CompositeConstruct(f.ir.Imm32(0.0f), f.ir.Imm32(0.0f), f.ir.Imm32(0.0f), f.ir.Imm32(0.0f));
        f.ir.ImageWrite(image, f.ir.CompositeConstruct(coords[0], coords[1], coords[2], coords[3]), f.ir.Imm32(0u),
                        f.ir.Imm32(0u), color, TextureInstInfo{.lod = 1, .array = c.is_array});
        f.Patch();
        const Shader::ImageResource& record = f.t.info.images[0];
        EXPECT_EQ(record.mip_binding, c.mip_binding);
        // A computed level leaves the field at 0, so it has meaning only together with
        // `mip_binding`.
        EXPECT_EQ(record.constant_mip, c.constant ? 3u : 0u);
        const Inst* write = f.First(Opcode::ImageWrite);
        // A view fixed to the mip level takes no mip operand.
        EXPECT_EQ(write->Arg(2), c.constant ? Value{} : coords[c.mip_component]);
    }
}

// Queries and reads of an FMask are answered in the shader, without an image binding. The surface
// is still noted in its own list, with the place its descriptor comes from.
TEST(ResourcePatching, FMaskSurfacesGetNoImageRecord) {
    Fixture f;
    const Value image = f.Image(0, TSharp{.width = 128, .height = 16, .dfmt = 44});
    const Value dims = f.ir.ImageQueryDimension(image, f.ir.Imm32(0u), f.ir.Imm1(false), {});
    const Value height = f.ir.CompositeExtract(dims, 1);
    f.ir.SetVectorReg(VectorReg{0}, U32{height});
    const Value read = f.ir.ImageRead(image, Coords(f, {0, 0}), f.ir.Imm32(0u), f.ir.Imm32(0u), {});
    const Value fragments = f.ir.CompositeExtract(read, 1);
    f.ir.SetVectorReg(VectorReg{1}, F32{fragments});
    f.Patch();
    EXPECT_EQ(f.t.info.images.size(), 0u);
    ASSERT_EQ(f.t.info.fmasks.size(), 1u);
    EXPECT_EQ(f.t.info.fmasks[0].word_location, 0u);
    Evaluator e;
    // The field stores the height minus one, 16 - 1 = 15, and is returned as it stands.
    EXPECT_EQ(e.U(height), 15u);  // the raw height field
    // The evaluator is given no user data, so the value must be part of the patched code.
    EXPECT_EQ(e.U(fragments), 0xFEDCBA98u);
}

TEST(ResourcePatchingDeathTest, FMaskWriteStops) {
    Fixture f;
    const Value image = f.Image(0, TSharp{.dfmt = 50});
    f.ir.ImageWrite(image, Coords(f, {0, 0}), f.ir.Imm32(0u), f.ir.Imm32(0u),
                    f.ir.CompositeConstruct(f.ir.Imm32(0.0f), f.ir.Imm32(0.0f), f.ir.Imm32(0.0f), f.ir.Imm32(0.0f)), {});
    // There is no image record that a write could go to, so the pass has to stop instead of
    // dropping it.
    EXPECT_EXIT(f.Patch(), testing::ExitedWithCode(shader_ir_test::kStopCode), "FMask storage");
}

// Sampling: the raw address items, as the translator packs them, become the host sampling instruction.
struct SampleCase {
    const char* name;
    TSharp image;
    // First word of the S#, where the tests set single mode bits; the remaining three words are 0.
    uint32_t sampler_word0;
    TextureInstInfo flags;
    std::vector<float> items;  // items 0..11
    // Handed to ImageSampleRaw as its own operand. The cases pass 0; a clamp in the address is one
    // of the items instead.
    float clamp;
    // The host instruction the raw sample must turn into; RunSample finds it by this opcode and
    // passes it to `check`.
    Opcode expected;
    // Checks of the new instruction's operands, evaluated.
    std::function<void(const Inst&, const Evaluator&)> check;
};

void RunSample(const SampleCase& c) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const Value image = f.Image(0, c.image);
    const Value sampler = f.Sharp(8, std::array<uint32_t, 4>{c.sampler_word0, 0, 0, 0});
    std::array<Value, 12> items;
    // Short lists are padded with 0, so a component taken from behind the given items reads 0.0.
    for (size_t i = 0; i < 12; ++i)
        items[i] = f.ir.Imm32(i < c.items.size() ? c.items[i] : 0.0f);
    // The translator hands the twelve items over as three vectors of four, so an operand may
    // straddle two vectors.
    std::array<Value, 3> parts;
    for (size_t p = 0; p < 3; ++p)
        parts[p] = f.ir.CompositeConstruct(items[4 * p], items[4 * p + 1], items[4 * p + 2], items[4 * p + 3]);
    const Value sample = f.ir.ImageSampleRaw(image, sampler, parts[0], parts[1], parts[2], f.ir.Imm32(c.clamp), c.flags);
    // A use of the sample, so that the replacement has something to be connected to.
    f.ir.SetVectorReg(VectorReg{0}, F32{f.ir.CompositeExtract(sample, 0)});
    f.Patch();
    EXPECT_EQ(f.Count(Opcode::ImageSampleRaw), 0u);
    const Inst* result = f.First(c.expected);
    ASSERT_NE(result, nullptr) << NameOf(c.expected);
    EXPECT_EQ(result->Arg(0), Value{0u});  // image 0 | sampler 0 << 16
    Evaluator e;
    // A fatal assertion inside `check` leaves only that function; the remaining cases still run.
    c.check(*result, e);
}

// Expected values are compared as bits, so they must match exactly, with no tolerance.
std::vector<uint32_t> Floats(std::initializer_list<float> values) {
    std::vector<uint32_t> out;
    for (float v : values)
        out.push_back(Evaluator::B(v));
    return out;
}

TEST(ResourcePatching, SamplingAddressDecomposition) {
    // The order of items is offset, bias, depth reference, gradients, coordinates, LOD, clamp,
    // each present only if its flag asks for it. The cube case traces both conversions: 1.25 and
    // 1.5 lose the guest's bias of 1, giving 0.25 and 0.5, and face 13 = 1 * 8 + 5 becomes layer 1
    // * 6 + 5 = 11, because guest cubes lie 8 faces apart and host cubes 6.
    const SampleCase cases[] = {
        {"2D with bias and offset: offset first, then bias, then x, y",
         TSharp{}, 0, TextureInstInfo{.bias = 1, .offset = 1},
         {std::bit_cast<float>(0x00003Fu | 0x0500u), 1.5f, 0.25f, 0.75f}, 0.0f, Opcode::ImageSampleImplicitLod,
         [](const Inst& i, const Evaluator& e) {
             EXPECT_EQ(e.Eval(i.Arg(1)), Floats({0.25f, 0.75f, 0.0f, 0.0f}));
             EXPECT_EQ(e.U(i.Arg(2)), Evaluator::B(1.5f));
             // The item is 0x053F: bits 0 to 5 are 0x3F, which sign-extends to -1, and the field
             // from bit 8 holds 5.
             EXPECT_EQ(e.Eval(i.Arg(3)), (std::vector<uint32_t>{0xFFFFFFFFu, 5u}));  // signed 6-bit fields
         }},
        {"depth compare with explicit LOD: reference, x, y, then LOD",
         TSharp{.dfmt = 4}, 0, TextureInstInfo{.compare = 1, .lod = 1}, {0.5f, 0.125f, 0.375f, 3.0f}, 0.0f,
         Opcode::ImageSampleDrefExplicitLod,
         [](const Inst& i, const Evaluator& e) {
             // The reference is item 0, ahead of the coordinates, but it becomes operand 2, after
             // them, and the LOD operand 3.
             EXPECT_EQ(e.Eval(i.Arg(1)), Floats({0.125f, 0.375f}));
             EXPECT_EQ(e.U(i.Arg(2)), Evaluator::B(0.5f));
             EXPECT_EQ(e.U(i.Arg(3)), Evaluator::B(3.0f));
         }},
        {"level zero is an explicit LOD of 0", TSharp{}, 0, TextureInstInfo{.lod_zero = 1}, {0.5f, 0.5f}, 0.0f,
         Opcode::ImageSampleExplicitLod,
         [](const Inst& i, const Evaluator& e) {
             EXPECT_EQ(e.U(i.Arg(2)), Evaluator::B(0.0f));
             EXPECT_TRUE(i.Arg(3).IsEmpty());  // no offset
         }},
        {"unnormalised coordinates are divided by the size", TSharp{.width = 64, .height = 32}, 1u << 15,
         TextureInstInfo{.lod_zero = 1}, {16.0f, 8.0f}, 0.0f, Opcode::ImageSampleExplicitLod,
         [](const Inst& i, const Evaluator&) {
             // The sampler's bit 15 marks the coordinates as texels, which host sampling does not
             // take: 16 in a width of 64 is 0.25. Only the form of the division is checked, an
             // FPDiv32 with the original value as dividend.
             const Inst* x = i.Arg(1).InstRef()->Arg(0).InstRef();
             ASSERT_EQ(x->GetOpcode(), Opcode::FPDiv32);
             EXPECT_EQ(x->Arg(0), Value{16.0f});
         }},
        {"cube face 13 (second cube, face 5) is layer 11", TSharp{.type = 11}, 0, TextureInstInfo{.lod_zero = 1},
         {1.25f, 1.5f, 13.0f}, 0.0f, Opcode::ImageSampleExplicitLod,
         [](const Inst& i, const Evaluator& e) { EXPECT_EQ(e.Eval(i.Arg(1)), Floats({0.25f, 0.5f, 11.0f})); }},
        {"2D array layer passes unconverted", TSharp{.type = 13}, 1u << 15,
         TextureInstInfo{.lod_zero = 1, .array = 1}, {32.0f, 16.0f, 3.0f}, 0.0f, Opcode::ImageSampleExplicitLod,
         [](const Inst& i, const Evaluator&) {
             // Only x and y are scaled for unnormalised coordinates. The layer is an index in
             // either mode, so it must arrive as the constant 3.0 and not as a quotient.
             EXPECT_EQ(i.Arg(1).InstRef()->Arg(2), Value{3.0f});
         }},
        {"gradients: dx, dy, then coordinates; LOD clamp last", TSharp{}, 0,
         TextureInstInfo{.lod_clamp = 1, .derivatives = 1}, {1.0f, 2.0f, 3.0f, 4.0f, 0.5f, 0.25f, 7.0f}, 0.0f,
         Opcode::ImageGradient,
         [](const Inst& i, const Evaluator& e) {
             // Items 0 to 3 are the two gradients, 4 and 5 the coordinates and 6 the clamp; in the
             // host instruction the coordinates move to the front.
             EXPECT_EQ(e.Eval(i.Arg(1)), Floats({0.5f, 0.25f}));
             EXPECT_EQ(e.Eval(i.Arg(2)), Floats({1.0f, 2.0f}));
             EXPECT_EQ(e.Eval(i.Arg(3)), Floats({3.0f, 4.0f}));
             EXPECT_EQ(e.U(i.Arg(5)), Evaluator::B(7.0f));
         }},
        {"3D gradients take three components each", TSharp{.type = 10}, 0, TextureInstInfo{.derivatives = 1},
         {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 0.1f, 0.2f, 0.3f}, 0.0f, Opcode::ImageGradient,
         [](const Inst& i, const Evaluator& e) {
             EXPECT_EQ(e.Eval(i.Arg(2)), Floats({1.0f, 2.0f, 3.0f}));
             // This gradient is items 3 to 5, the last item of the first vector and the first two
             // of the second.
             EXPECT_EQ(e.Eval(i.Arg(3)), Floats({4.0f, 5.0f, 6.0f}));
             EXPECT_EQ(e.Eval(i.Arg(1)), Floats({0.1f, 0.2f, 0.3f}));
         }},
        {"gather with a depth reference", TSharp{}, 0, TextureInstInfo{.compare = 1, .gather = 1},
         {0.5f, 0.25f, 0.75f}, 0.0f, Opcode::ImageGatherDref,
         [](const Inst& i, const Evaluator& e) {
             EXPECT_EQ(e.Eval(i.Arg(1)), Floats({0.25f, 0.75f}));
             // For a gather the reference is operand 3, unlike operand 2 of the sampling
             // instruction with explicit LOD.
             EXPECT_EQ(e.U(i.Arg(3)), Evaluator::B(0.5f));
         }},
        {"normalised 2D MSAA reads sample 0 at coordinates scaled by the size", TSharp{.type = 14}, 0, {},
         {0.5f, 0.25f}, 0.0f, Opcode::ImageRead,
         [](const Inst& i, const Evaluator&) {
             // A multisampled image cannot be sampled with a filter on the host, so the pass emits
             // a texel fetch: the coordinate is multiplied by the size and converted to an
             // integer.
             const Inst* x = i.Arg(1).InstRef()->Arg(0).InstRef();
             ASSERT_EQ(x->GetOpcode(), Opcode::ConvertU32F32);
             const Inst* scaled = x->Arg(0).InstRef();
             ASSERT_EQ(scaled->GetOpcode(), Opcode::FPMul32);
             EXPECT_EQ(scaled->Arg(0), Value{0.5f});
             EXPECT_EQ(i.Arg(3), Value{0u});
         }},
    };
    for (const SampleCase& c : cases)
        RunSample(c);
}

TEST(ResourcePatching, ForceDegammaSkipsSrgbViewsExceptTheUnconvertedFormats) {
    struct Case {
        uint32_t nfmt;
        uint32_t dfmt;
        bool degamma;
    };
    // The first two differ only in the data format and the first and third only in the number
    // format, so each condition of the rule is seen on its own.
    for (const Case c : {Case{9, 10, false}, Case{9, 38, true}, Case{0, 10, true}}) {
        SCOPED_TRACE(c.dfmt);
        Fixture f;
        const Value image = f.Image(0, TSharp{.dfmt = c.dfmt, .nfmt = c.nfmt});
        // Bit 20 of the first sampler word is what asks for the conversion in all three cases; the
        // image format decides whether it is carried out.
        const Value sampler = f.Sharp(8, std::array<uint32_t, 4>{1u << 20, 0, 0, 0});
        const Value z = f.ir.CompositeConstruct(f.ir.Imm32(0.0f), f.ir.Imm32(0.0f), f.ir.Imm32(0.0f), f.ir.Imm32(0.0f));
        const Value sample = f.ir.ImageSampleRaw(image, sampler, z, z, z, f.ir.Imm32(0.0f), {});
        f.ir.SetVectorReg(VectorReg{0}, F32{f.ir.CompositeExtract(sample, 0)});
        f.Patch();
        // The conversion to linear needs a power function and nothing else in this program does,
        // so the presence of FPPow tells whether it was added.
        EXPECT_EQ(f.Count(Opcode::FPPow) != 0, c.degamma);
    }
}

TEST(ResourcePatchingDeathTest, ExplicitLodWithClampStops) {
    // The check is empty because the process stops in Patch, before RunSample would get to it.
    const SampleCase c{"lod and clamp", TSharp{}, 0, TextureInstInfo{.lod_clamp = 1, .lod = 1}, {}, 0.0f,
                       Opcode::ImageSampleExplicitLod, [](const Inst&, const Evaluator&) {}};
    EXPECT_EXIT(RunSample(c), testing::ExitedWithCode(shader_ir_test::kStopCode), "LOD clamp");
}

// Three samples use samplers A, B, A. Both have the same contents but come from different user
// data, so two records are expected, with the first one reused by the last sample.
TEST(ResourcePatching, SamplersAreSharedAndNamedInTheHandle) {
    Fixture f;
    const Value image = f.Image(0, TSharp{});
    const Value s1 = f.Sharp(8, std::array<uint32_t, 4>{0, 0, 0, 0});
    const Value s2 = f.Sharp(12, std::array<uint32_t, 4>{0, 0, 0, 0});
    const Value z = f.ir.CompositeConstruct(f.ir.Imm32(0.0f), f.ir.Imm32(0.0f), f.ir.Imm32(0.0f), f.ir.Imm32(0.0f));
    for (const Value& s : {s1, s2, s1}) {
        const Value sample = f.ir.ImageSampleRaw(image, s, z, z, z, f.ir.Imm32(0.0f), {});
        f.ir.SetVectorReg(VectorReg{0}, F32{f.ir.CompositeExtract(sample, 0)});
    }
    f.Patch();
    EXPECT_EQ(f.t.info.images.size(), 1u);
    EXPECT_EQ(f.t.info.samplers.size(), 2u);
    std::vector<uint32_t> handles;
    for (const Inst& inst : *f.block)
        if (inst.GetOpcode() == Opcode::ImageSampleImplicitLod)
            handles.push_back(inst.Arg(0).U32());
    // The handle has the image index in the low 16 bits and the sampler index above: the image is
    // 0 throughout, and the samplers are 0, 1, 0 in program order.
    EXPECT_EQ(handles, (std::vector<uint32_t>{0, 1u << 16, 0}));
    // Without a bias flag the bias operand is absent rather than a zero bias.
    EXPECT_TRUE(f.First(Opcode::ImageSampleImplicitLod)->Arg(2).IsEmpty());
}

}  // namespace

namespace {

using namespace shader_resources_test;

// Explicit mip levels on multisampled storage reads: level 0 is dropped (the sample index follows it).
TEST(ResourcePatching, MultisampledReadWithLevelZeroTakesTheNextComponentAsSample) {
    // The raw coordinates are x, y, level, sample. A multisampled image has a single level, so a
    // level known to be 0 can go, and the sample index 3 behind it must not be mistaken for it.
    Fixture f;
    const Value image = f.Image(0, TSharp{.type = 14});
    const Value coords = f.ir.CompositeConstruct(f.ir.Imm32(5u), f.ir.Imm32(6u), f.ir.Imm32(0u), f.ir.Imm32(3u));
    const Value read = f.ir.ImageRead(image, coords, f.ir.Imm32(0u), f.ir.Imm32(0u), TextureInstInfo{.lod = 1});
    f.ir.SetVectorReg(VectorReg{0}, F32{f.ir.CompositeExtract(read, 0)});
    f.Patch();
    Inst* patched = f.First(Opcode::ImageRead);
    ASSERT_NE(patched, nullptr);
    Evaluator e;
    EXPECT_EQ(e.Eval(patched->Arg(1)), (std::vector<uint32_t>{5, 6}));
    EXPECT_EQ(patched->Arg(3), Value{3u});
    // The flag is cleared together with the operand; left set, it would announce a level that the
    // instruction no longer has.
    EXPECT_EQ(patched->Flags<TextureInstInfo>().lod, 0u);
}

TEST(ResourcePatchingDeathTest, MultisampledReadWithComputedLevelStops) {
    Fixture f;
    const Value image = f.Image(0, TSharp{.type = 14});
    // The level comes from user data, so it cannot be shown to be 0 when the shader is compiled,
    // and the pass must stop instead of ignoring it.
    const Value coords = f.ir.CompositeConstruct(f.ir.Imm32(5u), f.ir.Imm32(6u), f.ir.GetUserData(ScalarReg{12}),
                                                 f.ir.Imm32(3u));
    f.ir.ImageRead(image, coords, f.ir.Imm32(0u), f.ir.Imm32(0u), TextureInstInfo{.lod = 1});
    EXPECT_EXIT(f.Patch(), testing::ExitedWithCode(shader_ir_test::kStopCode), "mipid is non-zero");
}

}  // namespace

namespace {

using namespace shader_resources_test;

// With multisampled surfaces bound single-sampled, MSAA views are sampled and read as their plain forms.
TEST(ResourcePatching, NoMsaaSwitchResolvesMultisampledViews) {
    // The destructor resets the switch even when a fatal assertion returns early; left on, it
    // would change the result of later multisampling tests in this process.
    struct Restore {
        ~Restore() {
            AmdGpu::no_msaa = false;
        }
    } restore;
    // Set before the first Patch, since the pass sees the switch while rewriting.
    AmdGpu::no_msaa = true;
    {
        SCOPED_TRACE("a 2D MSAA texture is sampled as 2D");
        Fixture f;
        const Value image = f.Image(0, TSharp{.type = 14});
        const Value sampler = f.Sharp(8, std::array<uint32_t, 4>{0, 0, 0, 0});
        const Value z = f.ir.CompositeConstruct(f.ir.Imm32(0.5f), f.ir.Imm32(0.25f), f.ir.Imm32(0.0f), f.ir.Imm32(0.0f));
        const Value sample = f.ir.ImageSampleRaw(image, sampler, z, z, z, f.ir.Imm32(0.0f), TextureInstInfo{.lod_zero = 1});
        f.ir.SetVectorReg(VectorReg{0}, F32{f.ir.CompositeExtract(sample, 0)});
        f.Patch();
        // With the switch off the same kind of image turns into an ImageRead, as in
        // SamplingAddressDecomposition.
        EXPECT_EQ(f.Count(Opcode::ImageRead), 0u);
        Inst* explicit_lod = f.First(Opcode::ImageSampleExplicitLod);
        ASSERT_NE(explicit_lod, nullptr);
        // The coordinates stay normalised: 0.5 and 0.25 are not multiplied by the size, because a
        // real sampling instruction uses them.
        EXPECT_EQ(Evaluator{}.Eval(explicit_lod->Arg(1)), (std::vector<uint32_t>{Evaluator::B(0.5f), Evaluator::B(0.25f)}));
    }
    {
        SCOPED_TRACE("a 2D MSAA array read with layers addresses a 2D array with a mip level");
        Fixture f;
        const Value image = f.Image(0, TSharp{.type = 15});
        const Value coords = f.ir.CompositeConstruct(f.ir.Imm32(1u), f.ir.Imm32(2u), f.ir.Imm32(3u), f.ir.Imm32(4u));
        f.ir.ImageRead(image, coords, f.ir.Imm32(0u), f.ir.Imm32(0u), TextureInstInfo{.lod = 1, .array = 1});
        f.Patch();
        Inst* read = f.First(Opcode::ImageRead);
        ASSERT_NE(read, nullptr);
        // Three components address x, y and the layer, and the fourth is the level. It is passed
        // on as 4 in the level operand, not dropped or refused as for a multisampled view, and
        // there is no sample index.
        EXPECT_EQ(Evaluator{}.Eval(read->Arg(1)), (std::vector<uint32_t>{1, 2, 3}));
        EXPECT_EQ(read->Arg(2), Value{4u});
        EXPECT_TRUE(read->Arg(3).IsEmpty());
    }
}

}  // namespace

namespace {

using namespace shader_resources_test;

// A 1D access has one coordinate, which arrives as a plain value and not as a composite. The pass
// must accept that and also pass a plain value on.
TEST(ResourcePatching, OneDimensionalReadTakesAScalarCoordinate) {
    Fixture f;
    const Value image = f.Image(0, TSharp{.type = 8});
    const Value read = f.ir.ImageRead(image, f.ir.GetUserData(ScalarReg{12}), f.ir.Imm32(0u), f.ir.Imm32(0u), {});
    f.ir.SetVectorReg(VectorReg{0}, F32{f.ir.CompositeExtract(read, 0)});
    f.Patch();
    Inst* patched = f.First(Opcode::ImageRead);
    ASSERT_NE(patched, nullptr);
    // Checked first, as only a value with a defining instruction can be asked for InstRef below.
    ASSERT_FALSE(patched->Arg(1).IsImmediate());
    EXPECT_EQ(patched->Arg(1).InstRef()->GetOpcode(), Opcode::GetUserData);
}

// Only the plain 2D multisampled type has the fallback to a texel fetch. The array type stops, and
// the message has to name it, so that the unsupported case can be recognised from the log.
TEST(ResourcePatchingDeathTest, SamplingAMultisampledArrayStopsNamingTheType) {
    const SampleCase c{"2D MSAA array", TSharp{.type = 15}, 0, TextureInstInfo{.array = 1}, {}, 0.0f,
                       Opcode::ImageRead, [](const Inst&, const Evaluator&) {}};
    EXPECT_EXIT(RunSample(c), testing::ExitedWithCode(shader_ir_test::kStopCode),
                "Sampling image type Color2DMsaaArray");
}

}  // namespace
