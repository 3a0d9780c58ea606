// Typed buffer lowering: raw accesses, packing by data format, swizzles and number conversions.
#include <functional>

#include "resource_test_util.h"

namespace {

using namespace shader_resources_test;
using AmdGpu::NumberConversion;

// The index is read from user data register 8, so it is not a constant in the IR and the lowered
// address has to be computed from it. A test chooses the index through the evaluator's
// `user_data[8]`.
Value ElementAddress(Fixture& f) {
    return f.Address(f.ir.GetUserData(ScalarReg{8}), f.ir.Imm32(0u), f.ir.Imm32(0u));
}

// The four components differ, so a wrong swizzle shows up, and they are powers of two, so their
// bit patterns can be compared exactly.
Value Rgba(Fixture& f) {
    return f.ir.CompositeConstruct(f.ir.Imm32(0.125f), f.ir.Imm32(0.25f), f.ir.Imm32(0.5f), f.ir.Imm32(1.0f));
}

TEST(BufferFormatLowering, StoresPackByDataFormat) {
    struct Case {
        const char* name;
        VSharp sharp;
        BufferInstInfo flags;
        Opcode pack;
        Opcode store;
        std::vector<float> packed;  // the components handed to the pack, in order
    };
    // In the first case the instruction's format 8 wins over the 14 in the V#. In the third,
    // selects 4 to 7 stand for x to w, so {6, 5, 4, 7} swaps x and z: 0.125 moves to third place
    // and 0.5 to first.
    const Case cases[] = {
        {"10_10_10_2 by instruction format packs (a, b, g, r) as 2_10_10_10", VSharp{.stride = 4, .dfmt = 14},
         BufferInstInfo{.idxen = 1, .dfmt = 8, .nfmt = 0}, Opcode::PackUnorm2_10_10_10, Opcode::StoreBufferU32,
         {1.0f, 0.5f, 0.25f, 0.125f}},
        {"8-bit unorm keeps one channel", VSharp{.stride = 1, .nfmt = 0, .dfmt = 1}, BufferInstInfo{.idxen = 1},
         Opcode::PackUnorm4x8, Opcode::StoreBufferU8, {0.125f, 0.0f, 0.0f, 0.0f}},
        {"8_8_8_8 through the V# select (z, y, x, w)",
         VSharp{.stride = 4, .dst_sel = {6, 5, 4, 7}, .nfmt = 0, .dfmt = 10}, BufferInstInfo{.idxen = 1},
         Opcode::PackUnorm4x8, Opcode::StoreBufferU32, {0.5f, 0.25f, 0.125f, 1.0f}},
        {"16_16 float", VSharp{.stride = 4, .nfmt = 7, .dfmt = 5}, BufferInstInfo{.idxen = 1},
         Opcode::PackHalf2x16, Opcode::StoreBufferU32, {0.125f, 0.25f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.ir.StoreBufferFormat(f.Buffer(0, c.sharp), ElementAddress(f), Rgba(f), c.flags);
        // `Patch` comes before `Lower` in each test here that lowers a buffer access.
        f.Patch();
        f.Lower();
        EXPECT_EQ(f.Count(Opcode::StoreBufferFormatF32), 0u);
        const Inst* pack = f.First(c.pack);
        ASSERT_NE(pack, nullptr) << NameOf(c.pack);
        const Inst* store = f.First(c.store);
        ASSERT_NE(store, nullptr) << NameOf(c.store);
        std::vector<uint32_t> expected;
        // The evaluator returns raw 32-bit words, so the expected floats are turned into their bit
        // patterns first.
        for (float v : c.packed)
            expected.push_back(Evaluator::B(v));
        Evaluator e;
        e.user_data[8] = 6;
        EXPECT_EQ(e.Eval(pack->Arg(0)), expected);
        // Byte stores are addressed in bytes and the others in dwords. Index 6 with stride 4 is
        // byte 24, thus dword 6; with stride 1 it is byte 6.
        EXPECT_EQ(e.U(store->Arg(1)), 6u * c.sharp.stride / (c.store == Opcode::StoreBufferU8 ? 1 : 4));
    }
}

TEST(BufferFormatLowering, LoadsUnpackAndSwizzle) {
    struct Case {
        const char* name;
        VSharp sharp;
        Opcode load;
        size_t unpacks;
        Opcode unpack;
        std::array<uint32_t, 4> shuffle;
    };
    // Shuffle indices 4 to 7 pick loaded components, while 0 and 1 pick the constants zero and
    // one. In the first case select 7 asks for w, which a one-channel format lacks, so it becomes
    // 4, the first component. The last case needs no unpack, and its `Opcode::Void` is just a
    // filler.
    const Case cases[] = {
        {"8-bit with x select 7 reads component 0", VSharp{.stride = 1, .dst_sel = {7, 0, 0, 1}, .nfmt = 0, .dfmt = 1},
         Opcode::LoadBufferU8, 1, Opcode::UnpackUnorm4x8, {4, 0, 0, 1}},
        {"16_16_16_16 reads two dwords and yields four components", VSharp{.stride = 8, .nfmt = 0, .dfmt = 12},
         Opcode::LoadBufferU32x2, 2, Opcode::UnpackUnorm2x16, {4, 5, 6, 7}},
        {"11_11_10 is 10_11_11 with x and z swapped", VSharp{.stride = 4, .nfmt = 7, .dfmt = 7},
         Opcode::LoadBufferU32, 1, Opcode::UnpackUfloat10_11_11, {6, 5, 4, 7}},
        {"32_32 float loads two floats", VSharp{.stride = 8, .nfmt = 7, .dfmt = 11}, Opcode::LoadBufferF32x2, 0,
         Opcode::Void, {4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const Value loaded = f.ir.LoadBufferFormat(f.Buffer(0, c.sharp), ElementAddress(f), BufferInstInfo{.idxen = 1});
        const Value x = f.ir.CompositeExtract(loaded, 0);
        f.ir.SetVectorReg(VectorReg{0}, F32{x});
        f.Patch();
        f.Lower();
        EXPECT_EQ(f.Count(Opcode::LoadBufferFormatF32), 0u);
        EXPECT_EQ(f.Count(c.load), 1u) << NameOf(c.load);
        if (c.unpacks != 0) {
            EXPECT_EQ(f.Count(c.unpack), c.unpacks);
        }
        Inst* shuffle = f.First(Opcode::CompositeShuffleF32x4);
        ASSERT_NE(shuffle, nullptr);
        // Arguments 0 and 1 are the two input vectors, so the four indices start at argument 2.
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(shuffle->Arg(2 + i), Value{c.shuffle[i]}) << i;
        // The extract was created before lowering and must now read the shuffle in place of the
        // removed load.
        EXPECT_EQ(x.InstRef()->Arg(0), Value{shuffle});
    }
}

TEST(BufferFormatLowering, NullBufferReadsZerosAndDropsStores) {
    Fixture f;
    const Value v = f.Buffer(0, VSharp{.dfmt = 0});
    const Value loaded = f.ir.LoadBufferFormat(v, ElementAddress(f), {});
    const Value z = f.ir.CompositeExtract(loaded, 2);
    f.ir.SetVectorReg(VectorReg{0}, F32{z});
    f.ir.StoreBufferFormat(v, ElementAddress(f), Rgba(f), {});
    f.Patch();
    f.Lower();
    // Looks for buffer instructions of any kind, so a raw load or store left in place of the typed
    // one fails too.
    for (const Inst& inst : *f.block)
        EXPECT_FALSE(Shader::Optimization::IsBufferInstruction(inst)) << NameOf(inst.GetOpcode());
    Evaluator e;
    EXPECT_EQ(e.U(z), Evaluator::B(0.0f));
}

TEST(BufferFormatLowering, WriteConversions) {
    struct Case {
        NumberConversion conversion;
        float input;
        uint32_t expected;
    };
    // For -1.0 the signed range conversion gives (-1 + 1) / 2 = 0, and 0.5 as Unorm32 gives 0.5 *
    // 2^32 = 2147483648. The NonZero results fit (x * 255 - 1) / 2 = 127 for 1.0 and (x * 65535 -
    // 1) / 2 = -32768 for -1.0.
    const Case cases[] = {
        {NumberConversion::UnormToSignedRange, 1.0f, Evaluator::B(1.0f)},
        {NumberConversion::UnormToSignedRange, -1.0f, Evaluator::B(0.0f)},
        {NumberConversion::Unorm32ToFloat, 0.5f, 2147483648u},
        {NumberConversion::Unorm32ToFloat, 0.0f, 0u},
        // 1.0 would scale to 2^32, outside u32: the full value is written.
        {NumberConversion::Unorm32ToFloat, 1.0f, 0xFFFFFFFFu},
        {NumberConversion::Unorm32ToFloat, 7.0f, 0xFFFFFFFFu},
        {NumberConversion::UintToFloat, 42.0f, 42u},
        {NumberConversion::SintToFloat, -3.0f, static_cast<uint32_t>(-3)},
        {NumberConversion::Snorm8NonZero, 1.0f, 127u},
        {NumberConversion::Snorm16NonZero, -1.0f, static_cast<uint32_t>(-32768)},
        {NumberConversion::NoConversion, 0.75f, Evaluator::B(0.75f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<uint32_t>(c.conversion) << " " << c.input);
        Fixture f;
        // The conversion is called directly on an immediate, so no buffer or lowering takes part.
        const F32 result = ApplyWriteNumberConversion(f.ir, f.ir.Imm32(c.input), c.conversion);
        f.ir.SetVectorReg(VectorReg{0}, result);
        EXPECT_IR_OK(f.t.program, false, "ApplyWriteNumberConversion");
        EXPECT_EQ(Evaluator{}.U(result), c.expected);
    }
}

TEST(BufferFormatLoweringDeathTest, ThirtyTwoBitChannelsNeedAnIntegerOrFloatFormat) {
    Fixture f;
    f.ir.StoreBufferFormat(f.Buffer(0, VSharp{.nfmt = 1, .dfmt = 4}), ElementAddress(f), Rgba(f), {});
    f.Patch();
    // Only `Lower` runs inside the exit check, so the format has to get through `Patch` and be
    // refused during lowering. Both the exit code and the message on stderr must match.
    EXPECT_EXIT(f.Lower(), testing::ExitedWithCode(shader_ir_test::kStopCode), "Assertion Failed");
}

}  // namespace
