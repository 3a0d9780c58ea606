// What each emitter method creates, in which order and with which flags, and how it refuses bad operands.
#include <functional>

#include <gtest/gtest.h>

#include "ir_test_util.h"
#include "shader_recompiler/ir/validate.h"

namespace {

using namespace Shader::IR;
using shader_ir_test::kStopCode;
using shader_ir_test::Opcodes;
using shader_ir_test::TestProgram;
using O = Opcode;

// Operands made in a block of their own, so that the block under test holds only what the method creates.
struct Operands {
    // Members are initialized in the order they are declared, not in the order of this list. The
    // wider, narrower and composite operands are built from u32 and f32, so these two have to be
    // declared before them.
    explicit Operands(IREmitter ir)
        : u1{ir.GetScc()}, u32{ir.GetVccLo()}, f32{ir.GetAttribute(Attribute::Param0, 0, 0)},
          u64{ir.PackUint2x32(ir.CompositeConstruct(u32, u32))}, f64{ir.PackDouble2x32(ir.CompositeConstruct(u32, u32))},
          u16{ir.LoadShared(16, false, u32, false)}, u8{ir.UConvert(8, u32)}, f16{ir.FPConvert(16, f32)},
          u32x2{ir.CompositeConstruct(u32, u32)}, u32x3{ir.CompositeConstruct(u32, u32, u32)},
          u32x4{ir.CompositeConstruct(u32, u32, u32, u32)}, f32x4{ir.CompositeConstruct(f32, f32, f32, f32)} {}
    // Keep u32 and f32 ahead of the members derived from them; moving them down would make the
    // constructor read values that are not set yet.
    U1 u1;
    U32 u32;
    F32 f32;
    U64 u64;
    F64 f64;
    U16 u16;
    U8 u8;
    F16 f16;
    Value u32x2, u32x3, u32x4, f32x4;
};

// The order of the members matters: the program has to exist before its blocks, and both blocks
// before the emitters that write into them. Creating v fills the setup block, while ir starts on
// an empty one, so a test can compare the whole content of block with what one call made.
struct EmitterFixture {
    TestProgram t;
    Block& setup = t.NewBlock();
    Block& block = t.NewBlock();
    Operands v{IREmitter{setup}};
    IREmitter ir{block};
};

using Emit = std::function<Value(IREmitter&, const Operands&)>;

// One emitter call and the exact opcodes it should leave in the block, in order. An empty list
// means that the call creates nothing and returns an immediate or one of its operands.
struct SequenceCase {
    const char* name;
    Emit emit;
    std::vector<Opcode> opcodes;
    bool well_typed = true;  // whether the created arguments match the table
};

// Each call runs in a fresh fixture and is checked three ways: the opcodes it created, whether its
// result refers to the last of them, and whether the program validates.
TEST(IrEmitter, CreatesTheDocumentedSequences) {
    // Several rows pin down how one call expands. Vccz is Vccnz plus a final LogicalNot, after the
    // two VCC halves have been joined into a 64-bit value. FPOrdered tests both operands for NaN,
    // inverts each answer and joins them with LogicalAnd; FPUnordered needs just the two tests and
    // a LogicalOr. A U1 is turned into a U32 by a select, and a shift by an immediate 0 creates
    // nothing, while a shift by 1 does.
    const SequenceCase cases[] = {
        {"Condition True", [](IREmitter& ir, const Operands&) { return ir.Condition(Condition::True); }, {}},
        {"Condition False", [](IREmitter& ir, const Operands&) { return ir.Condition(Condition::False); }, {}},
        {"Condition Scc0", [](IREmitter& ir, const Operands&) { return ir.Condition(Condition::Scc0); },
         {O::GetScc, O::LogicalNot}},
        {"Condition Vccz", [](IREmitter& ir, const Operands&) { return ir.Condition(Condition::Vccz); },
         {O::GetVccLo, O::GetVccHi, O::CompositeConstructU32x2, O::PackUint2x32, O::InverseBallot, O::LogicalNot}},
        {"Condition Vccnz", [](IREmitter& ir, const Operands&) { return ir.Condition(Condition::Vccnz); },
         {O::GetVccLo, O::GetVccHi, O::CompositeConstructU32x2, O::PackUint2x32, O::InverseBallot}},
        {"Condition Execz", [](IREmitter& ir, const Operands&) { return ir.Condition(Condition::Execz); },
         {O::GetExec, O::LogicalNot}},
        {"Select U64", [](IREmitter& ir, const Operands& v) { return ir.Select(v.u1, v.u64, v.u64); },
         {O::SelectU64}},
        {"BitCast U32 from U1", [](IREmitter& ir, const Operands& v) { return ir.BitCast<U32, U1>(v.u1); },
         {O::SelectU32}},
        {"GetScalarReg F32", [](IREmitter& ir, const Operands&) { return ir.GetScalarReg<F32>(ScalarReg{103}); },
         {O::GetScalarRegister, O::BitCastF32U32}},
        {"SetVectorReg F32",
         [](IREmitter& ir, const Operands& v) {
             // 255 is the last vector register accepted; 256 is refused in the stop cases below. A
             // float is cast to U32 first, so two instructions appear. The write has no result,
             // and the empty Value returned makes the loop skip its result check.
             ir.SetVectorReg(VectorReg{255}, v.f32);
             return Value{};
         },
         {O::BitCastU32F32, O::SetVectorRegister}},
        {"SetScalarReg U32",
         [](IREmitter& ir, const Operands& v) {
             // A U32 goes into the register as it is, so there is no cast before the write.
             ir.SetScalarReg(ScalarReg{0}, v.u32);
             return Value{};
         },
         {O::SetScalarRegister}},
        {"DataAppend", [](IREmitter& ir, const Operands& v) { return ir.DataAppend(v.u32); },
         {O::GetExec, O::DataAppend}},
        {"LoadShared 16", [](IREmitter& ir, const Operands& v) { return ir.LoadShared(16, true, v.u32, false); },
         {O::LoadSharedU16}},
        {"SharedAtomicIMin U64 unsigned",
         [](IREmitter& ir, const Operands& v) { return ir.SharedAtomicIMin(v.u32, v.u64, false, false); },
         {O::SharedAtomicUMin64}},
        {"LoadBufferU32 x3",
         [](IREmitter& ir, const Operands& v) { return ir.LoadBufferU32(3, v.u32x4, v.u32x3, {}); },
         {O::LoadBufferU32x3}},
        {"BufferAtomicIMax U32 signed",
         [](IREmitter& ir, const Operands& v) { return ir.BufferAtomicIMax(v.u32x4, v.u32x3, v.u32, true, {}); },
         {O::BufferAtomicSMax32}},
        {"FPAdd F64", [](IREmitter& ir, const Operands& v) { return ir.FPAdd(v.f64, v.f64); }, {O::FPAdd64}},
        {"FPLessThan unordered", [](IREmitter& ir, const Operands& v) { return ir.FPLessThan(v.f32, v.f32, false); },
         {O::FPUnordLessThan32}},
        {"ILessThan U64 signed", [](IREmitter& ir, const Operands& v) { return ir.ILessThan(v.u64, v.u64, true); },
         {O::SLessThan64}},
        {"Shift by immediate 0", [](IREmitter& ir, const Operands& v) { return ir.ShiftLeftLogical(v.u32, ir.Imm32(0u)); },
         {}},
        {"Shift by immediate 1", [](IREmitter& ir, const Operands& v) { return ir.ShiftLeftLogical(v.u32, ir.Imm32(1u)); },
         {O::ShiftLeftLogical32}},
        {"FPAbsNeg neither", [](IREmitter& ir, const Operands& v) { return ir.FPAbsNeg(v.f32, false, false); }, {}},
        {"FPAbsNeg both", [](IREmitter& ir, const Operands& v) { return ir.FPAbsNeg(v.f32, true, true); },
         {O::FPAbs32, O::FPNeg32}},
        {"FPOrdered", [](IREmitter& ir, const Operands& v) { return ir.FPOrdered(v.f32, v.f32); },
         {O::FPIsNan32, O::LogicalNot, O::FPIsNan32, O::LogicalNot, O::LogicalAnd}},
        {"FPUnordered", [](IREmitter& ir, const Operands& v) { return ir.FPUnordered(v.f64, v.f64); },
         {O::FPIsNan64, O::FPIsNan64, O::LogicalOr}},
        {"BitCount U64", [](IREmitter& ir, const Operands& v) { return ir.BitCount(v.u64); }, {O::BitCount64}},
        {"IMin unsigned", [](IREmitter& ir, const Operands& v) { return ir.IMin(v.u32, v.u32, false); }, {O::UMin32}},
        {"FPMinTri F64 unchecked", [](IREmitter& ir, const Operands& v) { return ir.FPMinTri(v.f64, v.f64, v.f64); },
         {O::FPMinTri32},
         false},
        {"UConvert 32 from U16", [](IREmitter& ir, const Operands& v) { return ir.UConvert(32, v.u16); },
         {O::ConvertU32U16}},
        {"FPConvert 32 from F16", [](IREmitter& ir, const Operands& v) { return ir.FPConvert(32, v.f16); },
         {O::ConvertF32F16}},
        {"ConvertUToF 32 from 16", [](IREmitter& ir, const Operands& v) { return ir.ConvertUToF(32, 16, v.u16); },
         {O::ConvertF32U16}},
        {"ConvertFToS from F64", [](IREmitter& ir, const Operands& v) { return ir.ConvertFToS(32, v.f64); },
         {O::ConvertS32F64}},
        {"CompositeConstruct U32x2 pair",
         [](IREmitter& ir, const Operands& v) { return ir.CompositeConstruct(v.u32x2, v.u32x2); },
         {O::CompositeConstructU32x2x2}},
        {"CompositeExtract U32x3 element 2",
         [](IREmitter& ir, const Operands& v) { return ir.CompositeExtract(v.u32x3, 2); },
         {O::CompositeExtractU32x3}},
        {"CompositeShuffle F32x4",
         [](IREmitter& ir, const Operands& v) { return ir.CompositeShuffle(v.f32x4, v.f32x4, 7, 0, 1, 2); },
         {O::CompositeShuffleF32x4}},
        {"Pack2x16 Float",
         [](IREmitter& ir, const Operands& v) {
             // The inner call runs first, as it supplies the argument, so the composite comes
             // before the pack in the expected list. The Float format selects PackHalf2x16.
             return ir.Pack2x16(AmdGpu::NumberFormat::Float, ir.CompositeConstruct(v.f32, v.f32));
         },
         {O::CompositeConstructF32x2, O::PackHalf2x16}},
    };
    for (const SequenceCase& c : cases) {
        // A new fixture for each row, because instructions left by an earlier row would show up in
        // the comparison.
        EmitterFixture f;
        f.ir.Epilogue();  // an end marker: everything must land before the insertion point
        // The insertion point now refers to the Epilogue, so new code lands before it. For Scc0
        // the block becomes GetScc, LogicalNot, Epilogue; a method that ignored the insertion
        // point and appended to the block would leave its opcode after the Epilogue and fail the
        // comparison.
        f.ir.insertion_point = std::prev(f.block.end());
        const Value result = c.emit(f.ir, f.v);
        // Copied because the table is const and the end marker has to be added to the list.
        std::vector<Opcode> expected = c.opcodes;
        expected.push_back(O::Epilogue);
        EXPECT_EQ(Opcodes(f.block), expected) << c.name;
        // The result is the last instruction created, an immediate, or an operand passed through.
        if (!c.opcodes.empty() && !result.IsEmpty()) {
            // One step back from the end is the Epilogue, two steps back the last instruction the
            // call created. For Scc0 that is the LogicalNot, not the GetScc it reads.
            EXPECT_EQ(result.InstRef(), &*std::prev(f.block.end(), 2)) << c.name;
        }
        // An empty result from the validator means that it found no problem. It checks the whole
        // program, so the operands in the setup block have to be well typed too.
        EXPECT_EQ(ValidateProgram(f.t.program).empty(), c.well_typed) << c.name;
    }
}

// Compares the returned values themselves, which the opcode lists above can't show for calls that
// create nothing.
TEST(IrEmitter, ResultsOfPassThroughAndImmediateMethods) {
    EmitterFixture f;
    // The very same operand has to come back, not a copy made by a new instruction. The U64 shift
    // below does the same, with an amount that is still a 32-bit immediate.
    EXPECT_EQ(f.ir.ShiftLeftLogical(f.v.u32, f.ir.Imm32(0u)), Value{f.v.u32});
    EXPECT_EQ(f.ir.ShiftRightArithmetic(f.v.u64, f.ir.Imm32(0u)), Value{f.v.u64});
    EXPECT_EQ(f.ir.Condition(Condition::True), Value{true});
    // Signed immediates are stored as their unsigned bit pattern: -1 becomes 0xFFFFFFFF, and the
    // 64-bit -2 below becomes 0xFFFFFFFFFFFFFFFE.
    EXPECT_EQ(f.ir.Imm32(-1), Value{0xFFFFFFFFu});
    EXPECT_EQ(f.ir.Imm64(int64_t{-2}), Value{uint64_t{0xFFFFFFFFFFFFFFFEull}});
    EXPECT_EQ(f.ir.Imm64(2.0), Value{2.0});
    EXPECT_EQ(f.ir.FPAdd(f.v.f64, f.v.f64).Type(), Type::F64);
    EXPECT_EQ(f.ir.UConvert(32, f.v.u16).Type(), Type::U32);
    // Two pairs join into one vector of four, not into a pair of pairs.
    EXPECT_EQ(f.ir.CompositeConstruct(f.v.u32x2, f.v.u32x2).Type(), Type::U32x4);
    // The element index is kept as the second argument of the extract, as a U32 immediate.
    EXPECT_EQ(f.ir.CompositeExtract(f.v.u32x3, 2).InstRef()->Arg(1), Value{2u});
    // The result type is the one named in the register operand.
    EXPECT_EQ(f.ir.GetVirtualReg(VirtualReg{2, Type::F32}).Type(), Type::F32);
    // The two result words come back as one U32x2 value, so a caller has to extract each of them.
    const Value sum = f.ir.IAddCarry(f.v.u32, f.v.u32);
    EXPECT_EQ(sum.Type(), Type::U32x2);
}

TEST(IrEmitter, ArgumentOrderAndFlags) {
    EmitterFixture f;
    // WriteShared takes the value first but stores the address first.
    f.ir.WriteShared(32, f.v.u32, f.v.u32x2.InstRef()->Arg(0), true);
    Inst& write = f.block.back();
    EXPECT_EQ(write.GetOpcode(), O::WriteSharedU32);
    EXPECT_EQ(write.Arg(0), f.v.u32x2.InstRef()->Arg(0));
    // The final true of the call is not an argument of the instruction; it ends up as flags value
    // 1.
    EXPECT_EQ(write.Flags(), 1u);

    BufferInstInfo info{};
    info.imm_offset = 4095;
    info.pc = 0xBEEF;
    info.flatbuf_off_dw = 7;
    const Value load = f.ir.LoadBufferF32(1, f.v.u32x4, f.v.u32x3, info);
    EXPECT_EQ(load.InstRef()->Flags<BufferInstInfo>().imm_offset, 4095u);
    // flatbuf_off_dw sits at bit 48 and up, so the 7 set above would make this non-zero if it were
    // kept. The load's flags hold just the low 32 bits of the info, which include imm_offset.
    EXPECT_EQ(load.InstRef()->Flags() >> 32, 0u);

    TextureInstInfo tex{};
    tex.array = 1;
    tex.pc = 0x1234;
    f.ir.ImageWrite(f.v.u32x4, f.v.u32x2, f.v.u32, f.v.u32, f.v.f32x4, tex);
    // Five values are passed as arguments; the info is not a sixth one but travels in the flags.
    // Unlike the buffer load above, the image write keeps all the bits of Raw(), including the pc.
    EXPECT_EQ(f.block.back().NumArgs(), 5u);
    EXPECT_EQ(f.block.back().Flags(), tex.Raw());
    // Called without an info, these two leave their flags at zero.
    EXPECT_EQ(f.ir.CubeFaceIndex(f.v.f32x4).InstRef()->Flags(), 0u);
    EXPECT_EQ(f.ir.ImageHandle(f.v.u32x4, Value{}).InstRef()->Flags(), 0u);

    // A float register write stores the bit cast.
    f.ir.SetVectorReg(VectorReg{3}, f.v.f32);
    Inst& set = f.block.back();
    // There is no end marker in this test, so two steps back from the end is the instruction
    // directly before the register write: the cast, which in turn reads the float operand.
    EXPECT_EQ(set.Arg(1).InstRef(), &*std::prev(f.block.end(), 2));
    EXPECT_EQ(set.Arg(1).InstRef()->GetOpcode(), O::BitCastU32F32);
    EXPECT_EQ(set.Arg(1).InstRef()->Arg(0), Value{f.v.f32});

    f.ir.DebugPrint("%u %u", {f.v.u32, f.v.u32});
    Inst& print = f.block.back();
    // The flags hold the number of format values, here 2. The instruction has a fixed layout of
    // the string and four value slots: arguments 1 and 2 are the operands, and the unused 3 and 4
    // are filled with Void instructions. This is why a fifth value is refused.
    EXPECT_EQ(print.Flags(), 2u);
    EXPECT_EQ(print.Arg(0).RawType(), Type::StringLiteral);
    EXPECT_EQ(print.Arg(1), Value{f.v.u32});
    EXPECT_EQ(print.Arg(3).InstRef()->GetOpcode(), O::Void);
    EXPECT_EQ(print.Arg(4).InstRef()->GetOpcode(), O::Void);
}

// The first emitter works at the end of the block, the second at a fixed instruction, and both
// write into the same list.
TEST(IrEmitter, InsertionPoints) {
    TestProgram t;
    Block& block = t.NewBlock();
    IREmitter appender{block};
    appender.Prologue();
    appender.Barrier();
    appender.Epilogue();
    // An emitter made from an instruction puts new code directly before it.
    IREmitter before_barrier{*std::next(block.begin())};
    // The insertion point stays on the Barrier, so the second call lands between the first one's
    // instruction and the Barrier. The two keep the order of the calls instead of being reversed.
    before_barrier.EmitVertex();
    before_barrier.EmitPrimitive();
    EXPECT_EQ(Opcodes(block),
              (std::vector<Opcode>{O::Prologue, O::EmitVertex, O::EmitPrimitive, O::Barrier, O::Epilogue}));
}

// One call that has to stop the process. The emit function returns nothing because control should
// not come back from it, and the message is a regular expression searched for in the child's error
// output.
struct StopCase {
    const char* name;
    std::function<void(IREmitter&, const Operands&)> emit;
    const char* message;
};

// Many rows sit right next to an accepted value: scalar register 104 after 103, vector register
// 256 after 255, shuffle element 8 where 7 is allowed, and element 3 of a three-element vector.
// Others pair operands that agree in type with an unsupported type, so that the type check is
// reached and not the mismatch check.
TEST(IrEmitter, RefusesBadOperandsWithTheirMessages) {
    using NF = AmdGpu::NumberFormat;
    // Where a message contains a function name, the pattern allows other text around the method's
    // own name, so the full spelling of its signature does not matter.
    const StopCase cases[] = {
        {"Select mismatch", [](IREmitter& ir, const Operands& v) { ir.Select(v.u1, v.u32, v.f32); },
         "Unreachable code!\nMismatching types U32 and F32"},
        {"Select type", [](IREmitter& ir, const Operands& v) { ir.Select(v.u1, v.f64, v.f64); }, "Invalid type F64"},
        {"scalar register 104", [](IREmitter& ir, const Operands&) { ir.GetScalarReg(ScalarReg{104}); },
         "Assertion Failed!"},
        {"user data 104", [](IREmitter& ir, const Operands&) { ir.GetUserData(ScalarReg{104}); }, "Assertion Failed!"},
        {"vector register 256", [](IREmitter& ir, const Operands& v) { ir.SetVectorReg(VectorReg{256}, v.u32); },
         "Assertion Failed!"},
        {"condition 8", [](IREmitter& ir, const Operands&) { ir.Condition(static_cast<Condition>(8)); },
         "Unreachable code!"},
        {"DebugPrint five",
         [](IREmitter& ir, const Operands& v) { ir.DebugPrint("x", {v.u32, v.u32, v.u32, v.u32, v.u32}); },
         "DebugPrint only supports up to 4 format args"},
        {"LoadShared 8", [](IREmitter& ir, const Operands& v) { ir.LoadShared(8, false, v.u32, false); },
         "Invalid bit size 8"},
        {"LoadBufferU32 0", [](IREmitter& ir, const Operands& v) { ir.LoadBufferU32(0, v.u32x4, v.u32x3, {}); },
         "Invalid number of dwords 0"},
        {"StoreBufferF32 5",
         [](IREmitter& ir, const Operands& v) { ir.StoreBufferF32(5, v.u32x4, v.u32x3, v.f32, {}); },
         "Invalid number of dwords 5"},
        {"BufferAtomicIMax F32",
         [](IREmitter& ir, const Operands& v) { ir.BufferAtomicIMax(v.u32x4, v.u32x3, v.f32, true, {}); },
         "Invalid type = F32, functionName = .*BufferAtomicIMax.*, line = [0-9]+"},
        {"FPSub F64", [](IREmitter& ir, const Operands& v) { ir.FPSub(v.f64, v.f64); },
         "Invalid type = F64, functionName = .*FPSub"},
        {"FPFma mismatch", [](IREmitter& ir, const Operands& v) { ir.FPFma(v.f32, v.f64, v.f32); },
         "Mismatching types F32, F64, and F32"},
        {"ILessThan mismatch", [](IREmitter& ir, const Operands& v) { ir.ILessThan(v.u32, v.u64, true); },
         "Mismatching types U32 and U64"},
        {"typed result", [](IREmitter& ir, const Operands&) { U1{ir.GetVccLo()}; },
         "Assertion Failed!\nIncompatible types U1 and U32"},
        {"UConvert 8 from U16", [](IREmitter& ir, const Operands& v) { ir.UConvert(8, v.u16); },
         "Conversion from U16 to 8 bits"},
        {"UConvert 32 from U32", [](IREmitter& ir, const Operands& v) { ir.UConvert(32, v.u32); },
         "Conversion from U32 to 32 bits"},
        {"UConvert 32 from U64", [](IREmitter& ir, const Operands& v) { ir.UConvert(32, v.u64); },
         "Conversion from U64 to 32 bits"},
        {"FPConvert 16 from F64", [](IREmitter& ir, const Operands& v) { ir.FPConvert(16, v.f64); },
         "Conversion from F64 to 16 bits"},
        {"FPConvert 32 from F32", [](IREmitter& ir, const Operands& v) { ir.FPConvert(32, v.f32); },
         "Conversion from F32 to 32 bits"},
        {"SConvert 16", [](IREmitter& ir, const Operands& v) { ir.SConvert(16, v.u8); },
         "Signed Conversion from U8 to 16 bits"},
        {"ConvertSToF 32 from 16", [](IREmitter& ir, const Operands& v) { ir.ConvertSToF(32, 16, v.u16); },
         "Invalid bit size combination dst=32 src=16"},
        {"ConvertFToU F64", [](IREmitter& ir, const Operands& v) { ir.ConvertFToU(32, v.f64); },
         "Invalid type = F64, functionName = .*ConvertFToU"},
        {"ConvertFToS 64", [](IREmitter& ir, const Operands& v) { ir.ConvertFToS(64, v.f32); },
         "Invalid destination bitsize 64"},
        {"CompositeConstruct five",
         [](IREmitter& ir, const Operands& v) {
             // Passed as an array, so the count is checked at run time and reported in the message
             // as 5.
             const Value e[] = {v.u32, v.u32, v.u32, v.u32, v.u32};
             ir.CompositeConstruct(e);
         },
         "Composite construct with 5 elements, only 2-4 are supported"},
        {"CompositeConstruct mismatch",
         [](IREmitter& ir, const Operands& v) { ir.CompositeConstruct(v.u32, v.u32, v.u32, v.f32); },
         "Mismatching types U32, U32, U32, and F32"},
        {"CompositeConstruct U64", [](IREmitter& ir, const Operands& v) { ir.CompositeConstruct(v.u64, v.u64); },
         "Invalid type = U64"},
        {"CompositeExtract 3 of U32x3", [](IREmitter& ir, const Operands& v) { ir.CompositeExtract(v.u32x3, 3); },
         "Out of bounds element 3"},
        {"CompositeShuffle 8",
         [](IREmitter& ir, const Operands& v) { ir.CompositeShuffle(v.f32x4, v.f32x4, 0, 1, 2, 8); },
         "One or more out of bounds elements 0, 1, 2, 8"},
        {"CompositeShuffle mismatch",
         [](IREmitter& ir, const Operands& v) { ir.CompositeShuffle(v.u32x4, v.f32x4, 0, 1, 2, 3); },
         "Mismatching types U32x4 and F32x4"},
        {"Pack4x8 Float", [](IREmitter& ir, const Operands& v) { ir.Pack4x8(NF::Float, v.f32x4); },
         "Unsupported 4x8 number format: Float"},
        {"Unpack10_11_11 Unorm", [](IREmitter& ir, const Operands& v) { ir.Unpack10_11_11(NF::Unorm, v.u32); },
         "Unsupported 10_11_11 number format: Unorm"},
        {"Pack2_10_10_10 Srgb", [](IREmitter& ir, const Operands& v) { ir.Pack2_10_10_10(NF::Srgb, v.f32x4); },
         "Unsupported 2_10_10_10 number format: Srgb"},
        {"Unpack2x16 Uscaled", [](IREmitter& ir, const Operands& v) { ir.Unpack2x16(NF::Uscaled, v.u32); },
         "Unsupported 2x16 number format: Uscaled"},
    };
    for (const StopCase& c : cases) {
        // Built outside the EXPECT_EXIT statement, so creating the operands is not part of what is
        // expected to stop.
        EmitterFixture f;
        // The call runs in a child process, so the loop goes on to the next row after a stop. A
        // row passes only if the child ends with kStopCode and its output matches; a call that
        // simply returns fails the row.
        EXPECT_EXIT(c.emit(f.ir, f.v), testing::ExitedWithCode(kStopCode), c.message) << c.name;
    }
}

}  // namespace
