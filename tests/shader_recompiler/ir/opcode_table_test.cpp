// The opcode table's rows, checked structurally, and every emitter method against the table.
#include <set>
#include <string_view>

#include <gtest/gtest.h>

#include "ir_test_util.h"
#include "shader_recompiler/ir/validate.h"

namespace {

using namespace Shader::IR;
using shader_ir_test::TestProgram;

// Walks the table by index and compares each row with the separately held `NUM_ARGS[i]`, so a row
// whose argument types disagree with its count fails here. The failure text carries the row name,
// or the index where the name itself is what is missing.
TEST(IrOpcodeTable, RowsAreWellFormed) {
    std::set<std::string_view> names;
    size_t six_argument_rows = 0;
    for (size_t i = 0; i < Detail::kNumOpcodes; ++i) {
        const Detail::OpcodeMeta& row = Detail::META_TABLE[i];
        EXPECT_FALSE(row.name.empty()) << i;
        // `insert` returns false in `second` when the name is already in the set, so the later of
        // two equal names is the one reported.
        EXPECT_TRUE(names.insert(row.name).second) << row.name << " twice";
        // Argument types fill a prefix of the slots; the seventh is always empty.
        const size_t count = Detail::NUM_ARGS[i];
        // Comparing two booleans checks both directions at once. With a count of 2, slots 0 and 1
        // must have a type and the slots from 2 on must be Void; a gap such as U32, Void, U32
        // fails whichever count is stored for it.
        for (size_t slot = 0; slot < Detail::kMaxArgs; ++slot)
            EXPECT_EQ(row.arg_types[slot] != Type::Void, slot < count) << row.name << " slot " << slot;
        EXPECT_LE(count, 6u) << row.name;
        // Every table type is a single type.
        EXPECT_TRUE(std::has_single_bit(static_cast<uint32_t>(row.type)) || row.type == Type::Void) << row.name;
        // The comparison adds 1 for a row with exactly six arguments and 0 for the others.
        six_argument_rows += count == 6;
    }
    // The four rows are ImageSampleRaw, ImageGradient and the two CompositeShuffle x4 opcodes, all
    // of which are also listed in the next test. Adding another six-argument opcode means changing
    // this number.
    EXPECT_EQ(six_argument_rows, 4u);
}

// Pins chosen rows to literal values. The structural test above accepts a table that is consistent
// but wrong, for example one where an opcode has the wrong result type; these literals do not.
TEST(IrOpcodeTable, ArgumentCountsAndSpotRows) {
    struct Case {
        Opcode op;
        size_t num_args;
        Type result;
    };
    // The rows cover the spread of argument counts and result kinds. Some results are easy to get
    // wrong: IAddCarry32 returns a pair, so its type is U32x2, the signed conversion ConvertS32S8
    // still yields U32, and joining two U32x2 values yields U32x4.
    const Case cases[] = {
        {Opcode::Phi, 0, Type::Opaque},
        {Opcode::Void, 0, Type::Void},
        {Opcode::GetScc, 0, Type::U1},
        {Opcode::Memtime, 0, Type::U64},
        {Opcode::DebugPrint, 5, Type::Void},
        {Opcode::ImageSampleRaw, 6, Type::F32x4},
        {Opcode::ImageGradient, 6, Type::F32x4},
        {Opcode::CompositeShuffleU32x4, 6, Type::U32x4},
        {Opcode::CompositeShuffleF32x4, 6, Type::F32x4},
        {Opcode::CompositeConstructU32x2x2, 2, Type::U32x4},
        {Opcode::IAddCarry32, 2, Type::U32x2},
        {Opcode::ConvertS32S8, 1, Type::U32},
        {Opcode::GetVirtualRegister, 1, Type::Opaque},
        {Opcode::BufferAtomicInc32, 2, Type::U32},
        {Opcode::ImageWrite, 5, Type::Void},
        {Opcode::SharedAtomicCmpSwap64, 3, Type::U64},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NumArgsOf(c.op), c.num_args) << NameOf(c.op);
        EXPECT_EQ(TypeOf(c.op), c.result) << NameOf(c.op);
    }
    // These three fix the numeric order of the enum at separate points. An opcode inserted before
    // SelectU1 shifts all three numbers, while one inserted between FPAbs32 and ImageHandle shifts
    // only the last, which helps to locate the change.
    EXPECT_EQ(static_cast<uint32_t>(Opcode::SelectU1), 158u);
    EXPECT_EQ(static_cast<uint32_t>(Opcode::FPAbs32), 198u);
    EXPECT_EQ(static_cast<uint32_t>(Opcode::ImageHandle), 374u);
    // The shift amount stays 32 bits wide even when the shifted value has 64.
    EXPECT_EQ(ArgTypeOf(Opcode::ShiftLeftLogical64, 1), Type::U32);
    // The opcode takes the U32 operand first and the 64-bit data second, the reverse of the
    // emitter's `WriteShared`, which is given the data before the address.
    EXPECT_EQ(ArgTypeOf(Opcode::WriteSharedU64, 0), Type::U32);
    EXPECT_EQ(ArgTypeOf(Opcode::WriteSharedU64, 1), Type::U64);
}

// Calls every emitter method once with operands of the types it documents and checks that each created instruction
// matches its table row; the opcodes no method creates are the ones left to the passes.
TEST(IrOpcodeTable, EveryEmitterMethodMatchesTheTable) {
    // All instructions go into one block of one program, which the end of the test validates as a
    // whole and then scans for the opcodes it contains.
    TestProgram t;
    Block& block = t.NewBlock();
    IREmitter ir{block};
    // These operands are results of emitter calls, so making them also counts towards coverage.
    // Several opcodes are created nowhere else in the test, among them the plain composite
    // constructs, `PackUint2x32`, `PackDouble2x32`, `LoadBufferU8` and `ImageHandle`; replacing
    // such a line with another source of the same type would make the final check fail.
    const U1 u1 = ir.GetScc();
    const U32 u32 = ir.GetVccLo();
    const F32 f32 = ir.GetAttribute(Attribute::Param0, 0, 0);
    const Value u32x2 = ir.CompositeConstruct(u32, u32);
    const Value u32x3 = ir.CompositeConstruct(u32, u32, u32);
    const Value u32x4 = ir.CompositeConstruct(u32, u32, u32, u32);
    const Value f32x2 = ir.CompositeConstruct(f32, f32);
    const Value f32x3 = ir.CompositeConstruct(f32, f32, f32);
    const Value f32x4 = ir.CompositeConstruct(f32, f32, f32, f32);
    const U64 u64 = ir.PackUint2x32(u32x2);
    const F64 f64 = ir.PackDouble2x32(u32x2);
    // `LoadShared` picks its width from a run-time number, so its static return type is not U16
    // and the result is wrapped explicitly. The same holds for the F16 made by `FPConvert` below.
    const U16 u16{ir.LoadShared(16, false, u32, false)};
    const U8 u8 = ir.LoadBufferU8(u32x4, u32x3, {});
    const F16 f16{ir.FPConvert(16, f32)};
    const Value image = ir.ImageHandle(u32x4, u32x4);
    const BufferInstInfo b{};
    const TextureInstInfo tex{};
    const VirtualReg vreg{0, Type::U32};

    ir.CompositeConstruct(u32x2, u32x2);
    ir.CompositeConstruct(f32x2, f32x2);
    // Index 1 exists even in the two-component vectors, so one loop body serves all six. The
    // inserted element comes from the same vector, which keeps its type right for both the U32 and
    // the F32 forms.
    for (const Value& v : {u32x2, u32x3, u32x4, f32x2, f32x3, f32x4}) {
        const Value element = ir.CompositeExtract(v, 1);
        ir.CompositeInsert(v, element, 0);
    }
    // Shuffle indices run across both inputs as if they were joined, so n components allow 0 to 2n
    // - 1. The last index of each call is that maximum: 3 for two components, 5 for three and 7
    // for four.
    ir.CompositeShuffle(u32x2, u32x2, 0, 3);
    ir.CompositeShuffle(f32x2, f32x2, 0, 3);
    ir.CompositeShuffle(u32x3, u32x3, 0, 1, 5);
    ir.CompositeShuffle(f32x3, f32x3, 0, 1, 5);
    ir.CompositeShuffle(u32x4, u32x4, 0, 1, 2, 7);
    ir.CompositeShuffle(f32x4, f32x4, 0, 1, 2, 7);
    for (const Value& v : {Value{u1}, Value{u32}, Value{u64}, Value{f32}})
        ir.Select(u1, v, v);
    ir.BitCast<U32, U1>(u1);
    ir.BitCast<U32, F32>(f32);
    ir.BitCast<F32, U32>(u32);
    ir.BitCast<U16, F16>(f16);
    ir.BitCast<F16, U16>(u16);

    ir.Prologue();
    ir.Epilogue();
    ir.Discard();
    ir.Discard(u1);
    ir.Barrier();
    ir.WorkgroupMemoryBarrier();
    ir.DeviceMemoryBarrier();
    ir.EmitVertex();
    ir.EmitPrimitive();
    ir.ConditionRef(u1);
    ir.Memtime();
    ir.DebugPrint("%u", {u32});
    ir.GetUserData(ScalarReg{0});
    ir.GetScalarReg<F32>(ScalarReg{1});
    ir.GetVectorReg<F32>(VectorReg{1});
    ir.SetScalarReg(ScalarReg{2}, f32);
    ir.SetVectorReg(VectorReg{2}, u32);
    // The inner call is evaluated first, so the read is placed in the block before the write that
    // uses it. The goto variable and patch lines below nest in the same way.
    ir.SetVirtualReg(vreg, ir.GetVirtualReg(vreg));
    ir.GetExec();
    ir.GetVccHi();
    ir.GetM0();
    ir.SetScc(u1);
    ir.SetExec(u1);
    ir.SetVccLo(u32);
    ir.SetVccHi(u32);
    ir.SetM0(u32);
    ir.SetGotoVariable(1, ir.GetGotoVariable(1));
    ir.Condition(Condition::Vccz);
    ir.GetAttributeU1(Attribute::IsFrontFace, 0);
    ir.GetAttributeU32(Attribute::VertexId, 0);
    ir.SetAttribute(Attribute::Position0, f32, 3);
    ir.SetPatch(Patch::TessellationLodLeft, ir.GetPatch(Patch::Component0));
    ir.SetPatchDynamic(u32, 4, f32);
    ir.SetTessFactorDynamic(u32, f32);
    ir.GetTessGenericAttribute(u32, u32, u32);
    ir.SetTcsGenericAttribute(f32, u32, u32);
    ir.ReadTcsGenericOuputAttribute(u32, u32, u32);
    ir.GetPcLo(ir.Imm32(0x100u));
    ir.ReadConst(u32x2, u32);

    // The loaded value is written back at the same width, which gives each write an operand of the
    // matching type without building one by hand.
    for (int bits : {16, 32, 64}) {
        const Value loaded = ir.LoadShared(bits, false, u32, false);
        ir.WriteShared(bits, loaded, u32, true);
    }
    // The width of each atomic follows from the type of `data`, so running the list with a U32 and
    // then a U64 reaches both forms. The minimum and maximum calls are made twice per width
    // because their first flag selects signed or unsigned.
    for (const U32U64& data : {U32U64{u32}, U32U64{u64}}) {
        ir.SharedAtomicIAdd(u32, data, false);
        ir.SharedAtomicISub(u32, data, false);
        ir.SharedAtomicIMin(u32, data, true, false);
        ir.SharedAtomicIMin(u32, data, false, false);
        ir.SharedAtomicIMax(u32, data, true, false);
        ir.SharedAtomicIMax(u32, data, false, false);
        ir.SharedAtomicAnd(u32, data, false);
        ir.SharedAtomicOr(u32, data, false);
        ir.SharedAtomicXor(u32, data, false);
        ir.SharedAtomicCmpSwap(u32, data, data, false);
    }
    // Increment and decrement have no data operand to take the width from, so it is given as a
    // template argument.
    ir.SharedAtomicInc<U32>(u32, false);
    ir.SharedAtomicInc<U64>(u32, false);
    ir.SharedAtomicDec<U32>(u32, false);
    ir.SharedAtomicDec<U64>(u32, false);

    ir.ReadConstBuffer(u32x4, u32, b);
    ir.LoadBufferU16(u32x4, u32x3, b);
    ir.LoadBufferU64(u32x4, u32x3, b);
    ir.LoadBufferFormat(u32x4, u32x3, b);
    ir.StoreBufferU8(u32x4, u32x3, u8, b);
    ir.StoreBufferU16(u32x4, u32x3, u16, b);
    ir.StoreBufferU64(u32x4, u32x3, u64, b);
    ir.StoreBufferFormat(u32x4, u32x3, f32x4, b);
    const Value u32s[] = {u32, u32x2, u32x3, u32x4};
    const Value f32s[] = {f32, f32x2, f32x3, f32x4};
    // The first two stores take what a load of the same size returned, tying load results to store
    // operands. The last two take values built above, where `dwords - 1` maps sizes 1 to 4 to
    // array entries 0 to 3.
    for (int dwords = 1; dwords <= 4; ++dwords) {
        ir.StoreBufferU32(dwords, u32x4, u32x3, ir.LoadBufferU32(dwords, u32x4, u32x3, b), b);
        ir.StoreBufferF32(dwords, u32x4, u32x3, ir.LoadBufferF32(dwords, u32x4, u32x3, b), b);
        ir.StoreBufferU32(dwords, u32x4, u32x3, u32s[dwords - 1], b);
        ir.StoreBufferF32(dwords, u32x4, u32x3, f32s[dwords - 1], b);
    }
    // Only add, minimum and maximum are run with 64-bit data; the buffer atomics after this loop
    // are called with 32-bit operands.
    for (const Value& v : {Value{u32}, Value{u64}}) {
        ir.BufferAtomicIAdd(u32x4, u32x3, v, b);
        ir.BufferAtomicIMin(u32x4, u32x3, v, true, b);
        ir.BufferAtomicIMin(u32x4, u32x3, v, false, b);
        ir.BufferAtomicIMax(u32x4, u32x3, v, true, b);
        ir.BufferAtomicIMax(u32x4, u32x3, v, false, b);
    }
    ir.BufferAtomicISub(u32x4, u32x3, u32, b);
    ir.BufferAtomicFMin(u32x4, u32x3, f32, b);
    ir.BufferAtomicFMax(u32x4, u32x3, f32, b);
    ir.BufferAtomicInc(u32x4, u32x3, b);
    ir.BufferAtomicDec(u32x4, u32x3, b);
    ir.BufferAtomicAnd(u32x4, u32x3, u32, b);
    ir.BufferAtomicOr(u32x4, u32x3, u32, b);
    ir.BufferAtomicXor(u32x4, u32x3, u32, b);
    ir.BufferAtomicSwap(u32x4, u32x3, u32, b);
    ir.BufferAtomicCmpSwap(u32x4, u32x3, u32, u32, b);
    ir.BufferAtomicFCmpSwap(u32x4, u32x3, f32, f32, b);
    ir.DataAppend(u32);
    ir.DataConsume(u32);

    ir.ImageSampleRaw(image, u32x4, f32x4, f32x4, f32x4, f32, tex);
    // `Value{}` is an empty operand. The validation at the end must accept it in the calls here
    // that pass one.
    ir.ImageSampleImplicitLod(image, f32x4, f32, Value{}, tex);
    ir.ImageSampleExplicitLod(image, f32x4, f32, Value{}, tex);
    ir.ImageSampleDrefImplicitLod(image, f32x4, f32, f32, Value{}, tex);
    ir.ImageSampleDrefExplicitLod(image, f32x4, f32, f32, Value{}, tex);
    ir.ImageGather(image, f32x4, Value{}, tex);
    ir.ImageGatherDref(image, f32x4, Value{}, f32, tex);
    ir.ImageQueryDimension(image, u32, u1, tex);
    ir.ImageQueryLod(image, f32x4, tex);
    ir.ImageGradient(image, f32x4, f32x2, f32x2, Value{}, f32, tex);
    // The read is nested as the data argument, so its result type has to suit the write's last
    // operand.
    ir.ImageWrite(image, u32x4, u32, u32, ir.ImageRead(image, u32x4, u32, u32, tex), tex);
    for (bool is_signed : {true, false}) {
        ir.ImageAtomicIMin(image, u32x4, u32, is_signed, tex);
        ir.ImageAtomicIMax(image, u32x4, u32, is_signed, tex);
    }
    ir.ImageAtomicIAdd(image, u32x4, u32, tex);
    ir.ImageAtomicFMin(image, u32x4, f32, tex);
    ir.ImageAtomicFMax(image, u32x4, f32, tex);
    ir.ImageAtomicInc(image, u32x4, u32, tex);
    ir.ImageAtomicDec(image, u32x4, u32, tex);
    ir.ImageAtomicAnd(image, u32x4, u32, tex);
    ir.ImageAtomicOr(image, u32x4, u32, tex);
    ir.ImageAtomicXor(image, u32x4, u32, tex);
    ir.ImageAtomicExchange(image, u32x4, u32, tex);
    ir.ImageAtomicCmpSwap(image, u32x4, u32, u32, tex);
    ir.CubeFaceIndex(f32x3);

    ir.LaneId();
    ir.WarpId();
    ir.QuadBroadcast(u32, u32);
    ir.Shuffle(u32, u32);
    ir.ShuffleXor(u32, u32);
    ir.ReadFirstLane(u32);
    ir.ReadLane(u32, u32);
    ir.WriteLane(u32, u32, u32);
    ir.BallotFindLsb(ir.Ballot(u1));
    ir.GroupAny(u1);

    // Everything in this loop is run for F32 and for F64. Operations called only with F32 follow
    // after it, so a method that gains a 64-bit form belongs in here.
    for (const F32F64& v : {F32F64{f32}, F32F64{f64}}) {
        ir.FPAdd(v, v);
        ir.FPMul(v, v);
        ir.FPDiv(v, v);
        ir.FPFma(v, v, v);
        ir.FPMax(v, v);
        ir.FPMin(v, v);
        ir.FPClamp(v, v, v);
        ir.FPAbsNeg(v, true, true);
        ir.FPRecip(v);
        ir.FPRecipSqrt(v);
        ir.FPSaturate(v);
        ir.FPRoundEven(v);
        ir.FPFloor(v);
        ir.FPCeil(v);
        ir.FPTrunc(v);
        ir.FPFract(v);
        ir.FPFrexpSig(v);
        ir.FPFrexpExp(v);
        // Ordered and unordered comparisons differ when an operand is NaN and have separate
        // opcodes, hence both values of the flag.
        for (bool ordered : {true, false}) {
            ir.FPEqual(v, v, ordered);
            ir.FPNotEqual(v, v, ordered);
            ir.FPLessThan(v, v, ordered);
            ir.FPGreaterThan(v, v, ordered);
            ir.FPLessThanEqual(v, v, ordered);
            ir.FPGreaterThanEqual(v, v, ordered);
        }
        ir.FPIsInf(v);
        ir.FPOrdered(v, v);
        ir.FPUnordered(v, v);
        ir.ConvertFToS(32, v);
    }
    ir.FPSub(f32, f32);
    ir.FPMinTri(f32, f32, f32);
    ir.FPMaxTri(f32, f32, f32);
    ir.FPMedTri(f32, f32, f32);
    ir.FPSin(f32);
    ir.FPCos(f32);
    ir.FPExp2(f32);
    ir.FPLog2(f32);
    ir.FPSqrt(f32);
    ir.FPPow(f32, f32);
    ir.FPLdexp(f32, u32);
    ir.FPCmpClass32(f32, u32);

    // Shift amounts and bit field offsets and counts stay `u32` in both rounds, while the operated
    // values change width with `v`.
    for (const U32U64& v : {U32U64{u32}, U32U64{u64}}) {
        ir.IAdd(v, v);
        ir.ISub(v, v);
        ir.IMul(v, v);
        ir.INeg(v);
        ir.ShiftLeftLogical(v, u32);
        ir.ShiftRightLogical(v, u32);
        ir.ShiftRightArithmetic(v, u32);
        ir.BitwiseAnd(v, v);
        ir.BitwiseOr(v, v);
        ir.BitwiseXor(v, v);
        ir.BitwiseNot(v);
        ir.BitFieldInsert(v, v, u32, u32);
        ir.BitCount(v);
        ir.FindUMsb(v);
        ir.FindILsb(v);
        ir.IEqual(v, v);
        ir.INotEqual(v, v);
        for (bool is_signed : {true, false}) {
            ir.ILessThan(v, v, is_signed);
            ir.ILessThanEqual(v, v, is_signed);
            ir.IGreaterThan(v, v, is_signed);
            ir.IGreaterThanEqual(v, v, is_signed);
        }
    }
    ir.IAddCarry(u32, u32);
    ir.IAbs(u32);
    for (bool is_signed : {true, false}) {
        ir.IMulHi(u32, u32, is_signed);
        ir.IDiv(u32, u32, is_signed);
        ir.IMod(u32, u32, is_signed);
        ir.BitFieldExtract(u32, u32, u32, is_signed);
        ir.IMin(u32, u32, is_signed);
        ir.IMax(u32, u32, is_signed);
        ir.IMinTri(u32, u32, u32, is_signed);
        ir.IMaxTri(u32, u32, u32, is_signed);
        ir.IMedTri(u32, u32, u32, is_signed);
    }
    ir.BitReverse(u32);
    ir.MaskedBitCount(u32, u32, true);
    ir.FindSMsb(u32);
    ir.SClamp(u32, u32, u32);
    ir.UClamp(u32, u32, u32);
    ir.LogicalXor(ir.LogicalOr(u1, u1), u1);

    ir.ConvertFToU(32, f32);
    // The destination width comes first and the source width second: `ConvertSToF(64, 32, u32)`
    // makes an F64 from a U32.
    ir.ConvertSToF(32, 32, u32);
    ir.ConvertSToF(64, 32, u32);
    ir.ConvertUToF(32, 32, u32);
    ir.ConvertUToF(32, 16, u16);
    ir.ConvertUToF(64, 32, u32);
    ir.UConvert(8, u32);
    ir.UConvert(16, u32);
    ir.UConvert(32, u16);
    ir.UConvert(32, u8);
    ir.UConvert(64, u32);
    ir.SConvert(32, u16);
    ir.SConvert(32, u8);
    ir.FPConvert(32, f16);
    ir.FPConvert(32, f64);
    ir.FPConvert(64, f32);
    ir.UnpackUint2x32(u64);
    ir.UnpackDouble2x32(f64);
    using AmdGpu::NumberFormat;
    // Each packed word feeds the unpack of the same layout and format, so one line covers both
    // directions. Float is handled apart because only the 2x16 and 10_11_11 layouts are called
    // with it.
    for (NumberFormat format : {NumberFormat::Unorm, NumberFormat::Snorm, NumberFormat::Uint, NumberFormat::Sint}) {
        ir.Unpack2x16(format, ir.Pack2x16(format, f32x2));
        ir.Unpack4x8(format, ir.Pack4x8(format, f32x4));
        ir.Unpack2_10_10_10(format, ir.Pack2_10_10_10(format, f32x4));
    }
    ir.Unpack2x16(NumberFormat::Float, ir.Pack2x16(NumberFormat::Float, f32x2));
    ir.Unpack10_11_11(NumberFormat::Float, ir.Pack10_11_11(NumberFormat::Float, f32x3));

    // Each error becomes its own failure, so a single run lists all the mismatches found, and an
    // empty list passes.
    const std::vector<std::string> errors = ValidateProgram(t.program);
    for (const std::string& error : errors)
        ADD_FAILURE() << error;

    std::set<Opcode> created;
    for (const Inst& inst : block)
        created.insert(inst.GetOpcode());
    // These opcodes must not come out of any call above. Once an emitter method creates one of
    // them and is called here, its entry has to go.
    const std::set<Opcode> left_to_passes{Opcode::Phi,      Opcode::GetVcc,      Opcode::SetVcc,
                                          Opcode::UndefU1,  Opcode::UndefU8,     Opcode::UndefU16,
                                          Opcode::UndefU32, Opcode::UndefU32x2,  Opcode::UndefU32x3,
                                          Opcode::UndefU32x4, Opcode::UndefF32,  Opcode::UndefU64};
    for (size_t i = 0; i < Detail::kNumOpcodes; ++i) {
        const Opcode op = static_cast<Opcode>(i);
        // The check works both ways. An opcode neither created nor listed fails, and so does one
        // that is both, so a new opcode needs either a call above or an entry in the list.
        EXPECT_EQ(created.contains(op), !left_to_passes.contains(op)) << NameOf(op);
    }
}

// Shows that the validator does report a mismatch; without this, the empty error list expected in
// the test above would prove little.
TEST(IrOpcodeTable, ValidatorFlagsArgumentsOfTheWrongType) {
    TestProgram t;
    Block& block = t.NewBlock();
    IREmitter ir{block};
    const F32 f32 = ir.GetAttribute(Attribute::Param0, 0, 0);
    // Building the instruction directly from its opcode avoids the typed emitter methods and lets
    // an F32 reach an integer add. The second operand is a proper U32 immediate, so exactly one
    // error is due. Inserting at `end()` places the add after the instruction that defines `f32`.
    block.PrependNewInst(block.end(), Opcode::IAdd32, {f32, Value{1u}});
    const std::vector<std::string> errors = ValidateProgram(t.program);
    // This must be an ASSERT, since the lines below read `errors[0]`.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("IAdd32"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("argument 0 is F32, the opcode takes U32"), std::string::npos) << errors[0];
}

}  // namespace
