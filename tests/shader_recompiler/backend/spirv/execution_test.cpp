// Each emitter family runs on lavapipe: one compute module per table, where every row loads its operands from the
// buffer, applies one IR opcode and stores the result words; the words are compared with values worked out in C++.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compute_runner.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/ir/passes/passes.h"
#include "spirv_check.h"
#include "spirv_program.h"
#include "tests/support/vulkan_test_env.h"
#include "video_core/renderer_vulkan/device/vk_shader_util.h"

namespace shader_spirv_test {
namespace {

using IR::Opcode;
using IR::Type;

constexpr uint32_t F(float value) {
    return std::bit_cast<uint32_t>(value);
}
// A double as its low and high words.
std::vector<uint32_t> D(double value) {
    // The low word comes first, which is the order in which PackDouble2x32 and UnpackDouble2x32
    // are fed and read in Builder. D(1.5) has the bits 0x3FF8000000000000 and gives {0,
    // 0x3FF80000}.
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    return {static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
}
// Joins operands that take more than one word, in argument order, because D returns a vector and
// cannot stand inside a braced list of single words. Cat({D(1.5), D(2.25)}) yields four words: low
// and high of the first, then low and high of the second.
std::vector<uint32_t> Cat(std::initializer_list<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> words;
    for (const auto& part : parts) {
        words.insert(words.end(), part.begin(), part.end());
    }
    return words;
}
constexpr uint32_t kNan = 0x7FC00000;
constexpr uint32_t kInf = 0x7F800000;
// Serves as -1 for signed opcodes, as the largest value for unsigned ones and as one half of a
// 64-bit value, so one bit pattern shows whether an opcode treats its operand as signed.
constexpr uint32_t kAll = 0xFFFFFFFF;
constexpr uint32_t S(int32_t value) {
    return static_cast<uint32_t>(value);
}

// One opcode applied to operand words. The last `imm.size()` arguments are immediates (literal indices).
// Float results compare within `tolerance` when it is not 0.
struct Case {
    Opcode op;
    // Words of the operands that are not immediates, end to end in argument order. A 64-bit
    // operand takes two words, low first, and a vector one per component; a U1, U8, U16 or F16
    // operand still takes a whole word.
    std::vector<uint32_t> in;
    // Must hold as many words as Builder::Result stores for the opcode's result type, since
    // RunTable sizes the output area from it and asserts that the two agree.
    std::vector<uint32_t> out;
    // CompositeInsertU32x3 has three arguments. With one immediate, `in` supplies the vector and
    // the new element, four words in all, and the immediate becomes the third argument, the index.
    std::vector<uint32_t> imm{};
    // An absolute error that applies to all result words of the row, which are then read as
    // floats. An expected word written as plain 0 still works there, because its bits are those of
    // 0.0f.
    float tolerance = 0.0f;
};

constexpr uint32_t kBuffer = 0;

// Size of a type in 32-bit buffer words. Types narrower than a word and U1 fall into the default,
// so they take a whole word too. Operand, Result and Apply depend on this count for their offsets;
// a wider type added to a table needs its own case here or the operands after it shift.
size_t Words(Type type) {
    switch (type) {
    case Type::U64:
    case Type::F64:
    case Type::U32x2:
    case Type::F32x2:
        return 2;
    case Type::U32x3:
    case Type::F32x3:
        return 3;
    case Type::U32x4:
    case Type::F32x4:
        return 4;
    default:
        return 1;
    }
}

// Appends IR for table rows to the program's block. Apply loads a row's operands and emits the
// opcode, then Result breaks the value up into words and stores them; offsets are handed in by the
// caller, so the class keeps no position of its own. It holds a reference to the program, which
// has to outlive it.
class Builder {
public:
    explicit Builder(SpirvProgram& p_) : p{p_}, ir{p_.Ir()} {}

    IR::U32 Load(uint32_t index) {
        return IR::U32{ir.LoadBufferU32(1, ir.Imm32(kBuffer), ir.Imm32(index), {})};
    }
    void Store(uint32_t index, const IR::Value& value) {
        ir.StoreBufferU32(1, ir.Imm32(kBuffer), ir.Imm32(index), value, {});
    }

    // An operand of `type` from the words at `at`.
    IR::Value Operand(Type type, uint32_t at) {
        // The buffer is declared with U32 elements, so other types are rebuilt from integer words
        // here. Reading them at run time keeps the operand values out of the module, and the
        // opcode under test has to compute the result on the device.
        switch (type) {
        case Type::U1:
            // A boolean has no form in the buffer, so a word counts as true when it is not zero.
            return ir.INotEqual(Load(at), ir.Imm32(0u));
        case Type::U8:
            return ir.UConvert(8, Load(at));
        case Type::U16:
            return ir.UConvert(16, Load(at));
        case Type::F16:
            // The low 16 bits are reinterpreted, not converted. The word 0x3E00 becomes the half
            // float 1.5; a numeric conversion would give 15872.
            return ir.BitCast<IR::F16, IR::U16>(IR::U16{ir.UConvert(16, Load(at))});
        case Type::F32:
            return ir.BitCast<IR::F32, IR::U32>(Load(at));
        case Type::U64:
            return ir.PackUint2x32(ir.CompositeConstruct(Load(at), Load(at + 1)));
        case Type::F64:
            return ir.PackDouble2x32(ir.CompositeConstruct(Load(at), Load(at + 1)));
        case Type::U32x2:
        case Type::U32x3:
        case Type::U32x4:
        case Type::F32x2:
        case Type::F32x3:
        case Type::F32x4: {
            const bool is_float = type == Type::F32x2 || type == Type::F32x3 || type == Type::F32x4;
            std::vector<IR::Value> elements;
            for (uint32_t i = 0; i < Words(type); ++i) {
                // Both branches are wrapped in IR::Value because the conditional needs one common
                // type, and F32 and U32 are different classes.
                elements.push_back(is_float ? IR::Value{ir.BitCast<IR::F32, IR::U32>(Load(at + i))}
                                            : IR::Value{Load(at + i)});
            }
            return ir.CompositeConstruct(elements);
        }
        default:
            return Load(at);
        }
    }

    // Stores the words of a result of `type` from `at`; returns how many.
    uint32_t Result(Type type, const IR::Value& value, uint32_t at) {
        // The inverse of Operand: a value is turned back into plain integer words, so the
        // comparison on the host sees the exact bits. The return value lets RunTable move its
        // output offset on and check the row's expected length.
        switch (type) {
        case Type::U1:
            // Writes exactly 1 or 0, which is why the comparison and logical rows expect those
            // words.
            Store(at, ir.Select(IR::U1{value}, ir.Imm32(1u), ir.Imm32(0u)));
            return 1;
        case Type::U8:
        case Type::U16:
            // Widening without sign fills the upper bits with zero, so the stored word shows just
            // the narrow result. ConvertU8U32 of 0x1FF is stored as 0xFF.
            Store(at, ir.UConvert(32, value));
            return 1;
        case Type::F16:
            Store(at, ir.UConvert(32, ir.BitCast<IR::U16, IR::F16>(IR::F16{value})));
            return 1;
        case Type::F32:
            Store(at, ir.BitCast<IR::U32, IR::F32>(IR::F32{value}));
            return 1;
        case Type::U64:
            // Recurses once with the two halves as a U32x2, which stores the low word at `at` and
            // the high word after it and returns 2.
            return Result(Type::U32x2, ir.UnpackUint2x32(IR::U64{value}), at);
        case Type::F64:
            return Result(Type::U32x2, ir.UnpackDouble2x32(IR::F64{value}), at);
        case Type::U32x2:
        case Type::U32x3:
        case Type::U32x4:
        case Type::F32x2:
        case Type::F32x3:
        case Type::F32x4: {
            const bool is_float = type == Type::F32x2 || type == Type::F32x3 || type == Type::F32x4;
            const uint32_t count = static_cast<uint32_t>(Words(type));
            for (uint32_t i = 0; i < count; ++i) {
                const IR::Value element = ir.CompositeExtract(value, i);
                Store(at + i, is_float ? IR::Value{ir.BitCast<IR::U32, IR::F32>(IR::F32{element})} : element);
            }
            return count;
        }
        default:
            Store(at, value);
            return 1;
        }
    }

    // Emits the row's opcode with loaded operands followed by its immediates. `in_at` is a copy
    // that advances by the size of each loaded operand; immediates take no input words and leave
    // it alone.
    IR::Value Apply(const Case& c, uint32_t in_at) {
        const size_t num_args = IR::NumArgsOf(c.op);
        std::vector<IR::Value> args;
        for (size_t i = 0; i < num_args; ++i) {
            // Maps an argument position to an index into `imm`, counted from the end, or to
            // SIZE_MAX for a loaded operand. CompositeShuffleU32x2 has four arguments and two
            // immediates: i = 2 gives 2 + 2 - 4 = 0 and i = 3 gives 1, while i = 0 and i = 1 stay
            // below 4 and are loaded. The comparison comes before the subtraction because the
            // unsigned difference would wrap.
            const size_t immediate = i + c.imm.size() >= num_args ? i + c.imm.size() - num_args : SIZE_MAX;
            if (immediate != SIZE_MAX) {
                args.emplace_back(c.imm[immediate]);
                continue;
            }
            const Type type = IR::ArgTypeOf(c.op, i);
            args.push_back(Operand(type, in_at));
            in_at += static_cast<uint32_t>(Words(type));
        }
        // Inserting before end() appends to the block, after the loads just emitted. The
        // instruction is created from the opcode itself and not through an IREmitter method, so
        // the row runs exactly the opcode it names. `args` needs to live only as long as this call
        // uses the span.
        const auto it = p.block->PrependNewInst(p.block->end(), c.op, std::span<const IR::Value>(args));
        return IR::Value{&*it};
    }

private:
    SpirvProgram& p;
    IR::IREmitter ir;
};

// Looks at the result as well as the arguments, since a conversion may have the type on one side
// only: ConvertF16F32 returns F16 but takes F32.
bool UsesType(Opcode op, Type type) {
    if (IR::TypeOf(op) == type) {
        return true;
    }
    for (size_t i = 0; i < IR::NumArgsOf(op); ++i) {
        if (IR::ArgTypeOf(op, i) == type) {
            return true;
        }
    }
    return false;
}

// Builds one module for all rows, runs it and checks every row's words.
void RunTable(const std::vector<Case>& cases) {
    // The buffer holds the inputs of all rows first and the outputs of all rows after them. Output
    // offsets therefore depend on the total input size, which is why the rows are walked once to
    // add up sizes and again to emit code.
    SpirvProgram p;
    p.AddBuffer(Type::U32);
    uint32_t in_words = 0;
    uint32_t out_words = 0;
    for (const Case& c : cases) {
        in_words += static_cast<uint32_t>(c.in.size());
        out_words += static_cast<uint32_t>(c.out.size());
        // These flags describe the whole module, so they are gathered with |= over the table
        // before Emit: one row that needs a feature turns it on for the module, and later rows
        // must not clear it.
        p.t.info.uses_fp16 |= UsesType(c.op, Type::F16);
        p.t.info.uses_fp64 |= UsesType(c.op, Type::F64);
        p.t.info.uses_pack_10_11_11 |= c.op == Opcode::PackUfloat10_11_11;
        p.t.info.uses_unpack_10_11_11 |= c.op == Opcode::UnpackUfloat10_11_11;
    }
    std::vector<uint32_t> data;
    Builder b{p};
    uint32_t out_at = in_words;
    std::vector<uint32_t> out_offsets;
    for (const Case& c : cases) {
        // Taken before the row's words are appended, so the offset compiled into the loads is the
        // place where those words land in `data`.
        const uint32_t in_at = static_cast<uint32_t>(data.size());
        data.insert(data.end(), c.in.begin(), c.in.end());
        out_offsets.push_back(out_at);
        const uint32_t stored = b.Result(IR::TypeOf(c.op), b.Apply(c, in_at), out_at);
        // A row whose expected length is wrong would move the offsets of the rows after it and
        // could store past the end of the buffer, so the table is abandoned before anything runs.
        ASSERT_EQ(stored, c.out.size()) << IR::NameOf(c.op);
        out_at += stored;
    }
    // Keeps the inputs and extends the buffer with a filler that is not zero. If a store went
    // missing, a row that expects 0 would otherwise pass on an untouched word.
    data.resize(in_words + out_words, 0xDEADBEEF);
    const std::vector<uint32_t> words = p.Emit();
    EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);
    std::string error;
    const std::vector<uint32_t> result =
        SpirvRun::RunCompute(words, data, error, static_cast<uint32_t>(sizeof(PushData)));
    // Stops here when the run failed, because the loop below indexes `result` on the assumption
    // that it holds the full buffer.
    ASSERT_EQ(error, "");
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        for (size_t w = 0; w < c.out.size(); ++w) {
            const uint32_t got = result[out_offsets[i] + w];
            // Without a tolerance the raw bits are compared, so -0.0 differs from 0.0 and a NaN or
            // infinity can be expected by its pattern. EXPECT_NEAR would fail on a NaN, so a row
            // expecting one must leave the tolerance at 0.
            if (c.tolerance != 0.0f) {
                EXPECT_NEAR(std::bit_cast<float>(got), std::bit_cast<float>(c.out[w]), c.tolerance)
                    << "row " << i << " " << IR::NameOf(c.op);
            } else {
                EXPECT_EQ(got, c.out[w]) << "row " << i << " " << IR::NameOf(c.op) << " word " << w << std::hex
                                         << " got 0x" << got << " want 0x" << c.out[w];
            }
        }
    }
}

TEST(SpirvExecution, FloatingPoint) {
    // Most inputs are chosen so that the result is exact in binary and can be compared by bits;
    // the functions a driver may approximate, such as sine or power, carry a tolerance. With a NaN
    // operand the ordered comparisons give 0 and the unordered ones 1. Frexp splits 8 into 0.5 *
    // 2^4, hence 0.5 and 4. Ldexp takes its exponent as a plain integer word: 1.5 * 2^3 = 12.
    RunTable({
        {Opcode::FPAdd32, {F(1.5f), F(2.25f)}, {F(3.75f)}},
        {Opcode::FPSub32, {F(1.0f), F(3.5f)}, {F(-2.5f)}},
        {Opcode::FPMul32, {F(1.5f), F(-4.0f)}, {F(-6.0f)}},
        {Opcode::FPDiv32, {F(1.0f), F(8.0f)}, {F(0.125f)}},
        {Opcode::FPFma32, {F(2.0f), F(3.0f), F(0.5f)}, {F(6.5f)}},
        {Opcode::FPMax32, {F(-1.0f), F(2.0f)}, {F(2.0f)}},
        {Opcode::FPMin32, {F(-1.0f), F(2.0f)}, {F(-1.0f)}},
        {Opcode::FPMinTri32, {F(3.0f), F(-1.0f), F(2.0f)}, {F(-1.0f)}},
        {Opcode::FPMaxTri32, {F(3.0f), F(-1.0f), F(2.0f)}, {F(3.0f)}},
        {Opcode::FPMedTri32, {F(3.0f), F(-1.0f), F(2.0f)}, {F(2.0f)}},
        {Opcode::FPMedTri32, {F(-1.0f), F(2.0f), F(3.0f)}, {F(2.0f)}},
        {Opcode::FPNeg32, {F(2.0f)}, {F(-2.0f)}},
        {Opcode::FPAbs32, {F(-2.5f)}, {F(2.5f)}},
        {Opcode::FPRecip32, {F(4.0f)}, {F(0.25f)}},
        {Opcode::FPRecipSqrt32, {F(4.0f)}, {F(0.5f)}, {}, 1e-6f},
        {Opcode::FPSqrt, {F(2.25f)}, {F(1.5f)}},
        // Angles are in revolutions.
        {Opcode::FPSin, {F(0.25f)}, {F(1.0f)}, {}, 1e-5f},
        {Opcode::FPCos, {F(0.5f)}, {F(-1.0f)}, {}, 1e-5f},
        {Opcode::FPExp2, {F(3.0f)}, {F(8.0f)}, {}, 1e-5f},
        {Opcode::FPLog2, {F(8.0f)}, {F(3.0f)}, {}, 1e-5f},
        {Opcode::FPPow, {F(2.0f), F(10.0f)}, {F(1024.0f)}, {}, 1e-2f},
        {Opcode::FPLdexp, {F(1.5f), 3}, {F(12.0f)}},
        {Opcode::FPSaturate32, {F(-1.0f)}, {F(0.0f)}},
        {Opcode::FPSaturate32, {F(2.0f)}, {F(1.0f)}},
        {Opcode::FPClamp32, {F(5.0f), F(0.0f), F(4.0f)}, {F(4.0f)}},
        {Opcode::FPRoundEven32, {F(2.5f)}, {F(2.0f)}},
        {Opcode::FPFloor32, {F(-1.5f)}, {F(-2.0f)}},
        {Opcode::FPCeil32, {F(-1.5f)}, {F(-1.0f)}},
        {Opcode::FPTrunc32, {F(-1.5f)}, {F(-1.0f)}},
        {Opcode::FPFract32, {F(1.75f)}, {F(0.75f)}},
        {Opcode::FPFrexpSig32, {F(8.0f)}, {F(0.5f)}},
        {Opcode::FPFrexpExp32, {F(8.0f)}, {4}},
        {Opcode::FPOrdLessThan32, {F(1.0f), F(2.0f)}, {1}},
        {Opcode::FPOrdLessThan32, {kNan, F(2.0f)}, {0}},
        {Opcode::FPUnordLessThan32, {kNan, F(2.0f)}, {1}},
        {Opcode::FPOrdNotEqual32, {kNan, F(1.0f)}, {0}},
        {Opcode::FPUnordNotEqual32, {kNan, F(1.0f)}, {1}},
        {Opcode::FPOrdGreaterThanEqual32, {F(2.0f), F(2.0f)}, {1}},
        {Opcode::FPUnordGreaterThan32, {F(1.0f), F(2.0f)}, {0}},
        {Opcode::FPOrdEqual32, {F(-0.0f), F(0.0f)}, {1}},
        {Opcode::FPIsNan32, {kNan}, {1}},
        {Opcode::FPIsInf32, {kInf}, {1}},
        {Opcode::FPIsInf32, {F(1.0f)}, {0}},
        {Opcode::FPAdd64, Cat({D(1.5), D(2.25)}), D(3.75)},
        {Opcode::FPFma64, Cat({D(2.0), D(3.0), D(0.5)}), D(6.5)},
        {Opcode::FPRecip64, D(4.0), D(0.25)},
        {Opcode::FPFrexpExp64, D(8.0), {4}},
        {Opcode::FPFloor64, D(-1.5), D(-2.0)},
        {Opcode::FPUnordLessThan64, Cat({D(std::nan("")), D(1.0)}), {1}},
    });
}

TEST(SpirvExecution, IntegerAndLogical) {
    // 64-bit values are written low word first, so IAdd64 {kAll, 0, 1, 0} is 0xFFFFFFFF + 1 and
    // gives {0, 1}, a carry into the high word. The 64-bit shifts take a count of one word:
    // 0x8000000000000000 shifted right arithmetically by 36 leaves bits 27 to 63 set, which is
    // {0xF8000000, kAll}. BitFieldInsert32 takes base, insert, offset and count, so clearing 8
    // bits from bit 4 gives 0xFFFFF00F. The bit searches return all ones when no bit is found.
    RunTable({
        {Opcode::IAdd32, {kAll, 2}, {1}},
        {Opcode::IAdd64, {kAll, 0, 1, 0}, {0, 1}},
        {Opcode::IAddCarry32, {kAll, 1}, {0, 1}},
        {Opcode::ISub32, {1, 2}, {kAll}},
        {Opcode::ISub64, {0, 1, 1, 0}, {kAll, 0}},
        {Opcode::IMul32, {0x10000, 0x10000}, {0}},
        {Opcode::IMul64, {0x10000, 0, 0x10000, 0}, {0, 1}},
        {Opcode::SMulHi, {kAll, kAll}, {0}},
        {Opcode::UMulHi, {kAll, kAll}, {0xFFFFFFFE}},
        {Opcode::SDiv32, {S(-7), 2}, {S(-3)}},
        {Opcode::UDiv32, {7, 2}, {3}},
        // Vulkan leaves the signed remainder of negative operands undefined.
        {Opcode::SMod32, {7, 3}, {1}},
        {Opcode::UMod32, {7, 4}, {3}},
        {Opcode::INeg32, {5}, {S(-5)}},
        {Opcode::INeg64, {1, 0}, {kAll, kAll}},
        {Opcode::IAbs32, {S(-5)}, {5}},
        {Opcode::ShiftLeftLogical32, {1, 31}, {0x80000000}},
        {Opcode::ShiftLeftLogical64, {1, 0, 32}, {0, 1}},
        {Opcode::ShiftRightLogical32, {0x80000000, 31}, {1}},
        {Opcode::ShiftRightLogical64, {0, 1, 32}, {1, 0}},
        {Opcode::ShiftRightArithmetic32, {0x80000000, 4}, {0xF8000000}},
        {Opcode::ShiftRightArithmetic64, {0, 0x80000000, 36}, {0xF8000000, kAll}},
        {Opcode::BitwiseAnd32, {0xFF00FF00, 0x0FF00FF0}, {0x0F000F00}},
        {Opcode::BitwiseOr64, {1, 0, 0, 2}, {1, 2}},
        {Opcode::BitwiseXor32, {0xFF00FF00, 0x0FF00FF0}, {0xF0F0F0F0}},
        {Opcode::BitwiseNot32, {0x0F0F0F0F}, {0xF0F0F0F0}},
        {Opcode::BitwiseNot64, {0, kAll}, {kAll, 0}},
        {Opcode::BitFieldInsert32, {kAll, 0, 4, 8}, {0xFFFFF00F}},
        {Opcode::BitFieldSExtract, {0xF0, 4, 4}, {kAll}},
        {Opcode::BitFieldUExtract, {0xF0, 4, 4}, {0xF}},
        {Opcode::BitReverse32, {1}, {0x80000000}},
        {Opcode::BitCount32, {0xF0F0}, {8}},
        {Opcode::BitCount64, {kAll, kAll}, {64}},
        {Opcode::FindSMsb32, {kAll}, {kAll}},
        {Opcode::FindSMsb32, {0x7FFF}, {14}},
        {Opcode::FindUMsb32, {0x100}, {8}},
        {Opcode::FindUMsb64, {0, 1}, {32}},
        {Opcode::FindUMsb64, {kAll, 0}, {31}},
        {Opcode::FindUMsb64, {0, 0}, {kAll}},
        {Opcode::FindILsb32, {0x100}, {8}},
        {Opcode::FindILsb64, {0, 1}, {32}},
        {Opcode::FindILsb64, {0, 0x80000000}, {63}},
        {Opcode::FindILsb64, {1, 0}, {0}},
        {Opcode::FindILsb64, {0, 0}, {kAll}},
        {Opcode::SMin32, {kAll, 1}, {kAll}},
        {Opcode::UMin32, {kAll, 1}, {1}},
        {Opcode::SMax32, {kAll, 1}, {1}},
        {Opcode::UMax32, {kAll, 1}, {kAll}},
        {Opcode::SMinTri32, {5, S(-3), 2}, {S(-3)}},
        {Opcode::UMinTri32, {5, S(-3), 2}, {2}},
        {Opcode::SMaxTri32, {5, S(-3), 2}, {5}},
        {Opcode::UMaxTri32, {5, S(-3), 2}, {S(-3)}},
        {Opcode::SMedTri32, {S(-1), 5, S(-3)}, {S(-1)}},
        {Opcode::UMedTri32, {1, 5, 3}, {3}},
        {Opcode::SClamp32, {S(-5), S(-2), 2}, {S(-2)}},
        {Opcode::UClamp32, {9, 2, 4}, {4}},
        {Opcode::SLessThan32, {kAll, 0}, {1}},
        {Opcode::ULessThan32, {kAll, 0}, {0}},
        {Opcode::SLessThan64, {0, kAll, 0, 0}, {1}},
        {Opcode::ULessThan64, {0, kAll, 0, 0}, {0}},
        {Opcode::IEqual64, {1, 2, 1, 2}, {1}},
        {Opcode::INotEqual32, {1, 2}, {1}},
        {Opcode::SGreaterThanEqual32, {0, kAll}, {1}},
        {Opcode::UGreaterThan64, {0, 1, kAll, 0}, {1}},
        {Opcode::LogicalOr, {0, 1}, {1}},
        {Opcode::LogicalAnd, {1, 0}, {0}},
        {Opcode::LogicalXor, {1, 1}, {0}},
        {Opcode::LogicalXor, {1, 0}, {1}},
        {Opcode::LogicalNot, {0}, {1}},
    });
}

TEST(SpirvExecution, Conversions) {
    // ConvertF32U32 of 0xFFFFFFFF gives 4294967296 because a float has 24 significant bits and
    // rounds up, while the double keeps 4294967295 exactly. For narrow sources the operand is cut
    // down before the opcode sees it: ConvertU32U16 with 0x18000 receives 0x8000. The signed 8-
    // and 16-bit rows use inputs with the top bit set, so the result shows the sign extension.
    RunTable({
        // Float to integer truncates toward zero; the result is typed unsigned either way.
        {Opcode::ConvertS32F32, {F(-1.5f)}, {kAll}},
        {Opcode::ConvertU32F32, {F(3.75f)}, {3}},
        {Opcode::ConvertS32F64, D(-2.5), {S(-2)}},
        {Opcode::ConvertF32S32, {kAll}, {F(-1.0f)}},
        {Opcode::ConvertF32U32, {kAll}, {F(4294967296.0f)}},
        {Opcode::ConvertF64S32, {S(-3)}, D(-3.0)},
        {Opcode::ConvertF64U32, {kAll}, D(4294967295.0)},
        {Opcode::ConvertF32F64, D(0.1), {F(0.1f)}},
        {Opcode::ConvertF64F32, {F(0.1f)}, D(static_cast<double>(0.1f))},
        {Opcode::ConvertF16F32, {F(1.5f)}, {0x3E00}},
        {Opcode::ConvertF32F16, {0x3E00}, {F(1.5f)}},
        {Opcode::ConvertF32U16, {0xFFFF}, {F(65535.0f)}},
        {Opcode::ConvertU16U32, {0x12345}, {0x2345}},
        {Opcode::ConvertU32U16, {0x18000}, {0x8000}},
        {Opcode::ConvertU8U32, {0x1FF}, {0xFF}},
        {Opcode::ConvertU32U8, {0x180}, {0x80}},
        {Opcode::ConvertS32S8, {0x80}, {0xFFFFFF80}},
        {Opcode::ConvertS32S16, {0x8000}, {0xFFFF8000}},
        {Opcode::ConvertU64U32, {kAll}, {kAll, 0}},
    });
}

TEST(SpirvExecution, CompositesSelectsAndPacking) {
    // Shuffle indices count through both vectors in turn: for two U32x4 operands 0 to 3 pick from
    // the first and 4 to 7 from the second, so {7, 0, 5, 2} yields 8, 1, 6, 3. Select rows start
    // with the condition word, and a 0 takes the second value. In the 11-bit float format 1.0 is
    // 0x3C0 and 2.0 is 0x400, so 1.9999 packing to 0x400 shows the carry from mantissa to
    // exponent; 2^-15 is the denormal 32/64 * 2^-14, stored as 0x20.
    RunTable({
        {Opcode::CompositeConstructU32x3, {1, 2, 3}, {1, 2, 3}},
        {Opcode::CompositeConstructU32x2x2, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {Opcode::CompositeConstructF32x4, {F(1.0f), F(2.0f), F(3.0f), F(4.0f)}, {F(1.0f), F(2.0f), F(3.0f), F(4.0f)}},
        {Opcode::CompositeExtractU32x4, {1, 2, 3, 4}, {4}, {3}},
        {Opcode::CompositeExtractF32x3, {F(1.0f), F(2.0f), F(3.0f)}, {F(2.0f)}, {1}},
        {Opcode::CompositeInsertU32x3, {1, 2, 3, 9}, {1, 9, 3}, {1}},
        {Opcode::CompositeInsertF32x4, {F(1.0f), F(2.0f), F(3.0f), F(4.0f), F(9.0f)},
         {F(1.0f), F(2.0f), F(9.0f), F(4.0f)}, {2}},
        {Opcode::CompositeShuffleU32x2, {1, 2, 3, 4}, {2, 3}, {1, 2}},
        {Opcode::CompositeShuffleU32x4, {1, 2, 3, 4, 5, 6, 7, 8}, {8, 1, 6, 3}, {7, 0, 5, 2}},
        {Opcode::CompositeShuffleF32x3, {F(1.0f), F(2.0f), F(3.0f), F(4.0f), F(5.0f), F(6.0f)},
         {F(6.0f), F(1.0f), F(5.0f)}, {5, 0, 4}},
        {Opcode::SelectU32, {1, 5, 6}, {5}},
        {Opcode::SelectU32, {0, 5, 6}, {6}},
        {Opcode::SelectU64, {0, 1, 2, 3, 4}, {3, 4}},
        {Opcode::SelectF32, {1, F(1.0f), F(2.0f)}, {F(1.0f)}},
        {Opcode::SelectU1, {1, 0, 1}, {0}},
        {Opcode::BitCastF32U32, {F(1.0f)}, {F(1.0f)}},
        {Opcode::PackUint2x32, {1, 2}, {1, 2}},
        {Opcode::UnpackUint2x32, {1, 2}, {1, 2}},
        {Opcode::PackDouble2x32, D(1.5), D(1.5)},
        {Opcode::PackUnorm2x16, {F(1.0f), F(0.5f)}, {0x8000FFFF}},
        {Opcode::PackHalf2x16, {F(1.0f), F(-2.0f)}, {0xC0003C00}},
        {Opcode::UnpackHalf2x16, {0xC0003C00}, {F(1.0f), F(-2.0f)}},
        {Opcode::UnpackUnorm4x8, {0xFF00FF00}, {F(0.0f), F(1.0f), F(0.0f), F(1.0f)}},
        {Opcode::PackUint2x16, {0x12345, 0x6789}, {0x67892345}},
        {Opcode::UnpackSint2x16, {0x8000FFFF}, {kAll, 0xFFFF8000}},
        // Component 0's bit 8 is overwritten by component 1's field.
        {Opcode::PackUint4x8, {0x1FF, 2, 3, 4}, {0x040302FF}},
        {Opcode::PackSint4x8, {S(-1), 2, 3, S(-128)}, {0x800302FF}},
        {Opcode::UnpackSint4x8, {0x80FF0001}, {1, 0, kAll, 0xFFFFFF80}},
        {Opcode::UnpackUint4x8, {0x80FF0001}, {1, 0, 0xFF, 0x80}},
        {Opcode::PackUint2_10_10_10, {1, 2, 3, 1}, {1 | 2 << 10 | 3 << 20 | 1u << 30}},
        {Opcode::UnpackSint2_10_10_10, {0x200 | 3u << 30}, {S(-512), 0, 0, kAll}},
        // 0.5 * 1023 = 511.5 rounds to the even 512; the others clamp.
        {Opcode::PackUnorm2_10_10_10, {F(0.5f), F(1.5f), F(-1.0f), F(1.0f)}, {512 | 1023 << 10 | 3u << 30}},
        {Opcode::PackSnorm2_10_10_10, {F(-1.0f), F(0.0f), F(0.0f), F(-1.0f)}, {0x201 | 3u << 30}},
        {Opcode::UnpackUnorm2_10_10_10, {kAll}, {F(1.0f), F(1.0f), F(1.0f), F(1.0f)}},
        // No clamp follows: the field value -512 gives about -1.002.
        {Opcode::UnpackSnorm2_10_10_10, {0x200 | 2u << 30}, {F(-512.0f / 511.0f), 0, 0, F(-2.0f)}, {}, 1e-6f},
        // Unsigned 11- and 10-bit floats: zero and negatives give 0, then NaN, infinity, denormals, normals.
        {Opcode::PackUfloat10_11_11, {F(1.0f), F(0.5f), F(1.0f)}, {0x3C0 | 0x380 << 11 | 0x1E0u << 22}},
        {Opcode::PackUfloat10_11_11, {F(-2.0f), kInf, kNan}, {0 | 0x7C0 << 11 | 0x3E1u << 22}},
        // 2^-15 is below the smallest normal; 1.9999 rounds up into the next exponent; 65536 is past the range.
        {Opcode::PackUfloat10_11_11, {F(0x1p-15f), F(1.9999f), F(65536.0f)}, {0x20 | 0x400 << 11 | 0x3E0u << 22}},
        {Opcode::UnpackUfloat10_11_11, {0x3C0 | 0x7C0 << 11 | 0x1E0u << 22}, {F(1.0f), kInf, F(1.0f)}},
        {Opcode::UnpackUfloat10_11_11, {0x001 | 0 << 11 | 0x3E1u << 22}, {F(0x1p-20f), F(0.0f), 0x7F800001}},
    });
}

}  // namespace
}  // namespace shader_spirv_test

namespace shader_spirv_test {
namespace {

// Sets both the workgroup width and the row length of the buffers in the lane tests. It has to
// stay a power of two, since the shared memory test wraps a lane index with the mask kLanes - 1,
// and the ballot test expects a literal mask for eight lanes.
constexpr uint32_t kLanes = 8;

// One workgroup of eight lanes over one buffer; returns the lane's index.
IR::U32 LaneProgram(SpirvProgram& p, IR::IREmitter& ir) {
    p.runtime.cs_info.workgroup_size = {kLanes, 1, 1};
    // The attribute read emitted at the end of this function is entered in the shader info by
    // hand, so that the info agrees with the IR when the module is emitted.
    p.t.info.attribute_loads[static_cast<size_t>(IR::Attribute::LocalInvocationId)] = 1;
    p.AddBuffer(IR::Type::U32);
    return ir.GetAttributeU32(IR::Attribute::LocalInvocationId, 0);
}

// Each lane combines its own two elements.
TEST(SpirvExecution, EveryLaneComputesItsOwnElements) {
    SpirvProgram p;
    auto ir = p.Ir();
    const IR::U32 lane = LaneProgram(p, ir);
    // The buffer is three rows of kLanes words: x, y and the result. A lane finds its elements by
    // adding its own index to the start of a row.
    const auto load = [&](const IR::U32& index) { return IR::U32{ir.LoadBufferU32(1, ir.Imm32(0u), index, {})}; };
    const IR::U32 x = load(lane);
    const IR::U32 y = load(ir.IAdd(lane, ir.Imm32(kLanes)));
    // The lane index goes into the top byte of the result, so a lane that used a wrong index for
    // its store or its loads would leave a visibly different word.
    const IR::U32 result = ir.IAdd(ir.IMul(x, y), IR::U32{ir.ShiftLeftLogical(lane, ir.Imm32(24u))});
    ir.StoreBufferU32(1, ir.Imm32(0u), ir.IAdd(lane, ir.Imm32(2 * kLanes)), result, {});
    const auto words = p.Emit();
    EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);

    std::vector<uint32_t> data(3 * kLanes);
    for (uint32_t i = 0; i < kLanes; ++i) {
        // The products overflow 32 bits on purpose of the check on wrapping: in lane 0, 0x30003 *
        // 0xFFFF is 0x2FFFFFFFD and the low word 0xFFFFFFFD remains. The expected value below is
        // computed in uint32_t, which wraps the same way.
        data[i] = 0x10001 * (i + 3);
        data[kLanes + i] = 0xFFFF - 7 * i;
    }
    std::string error;
    const auto result_words = SpirvRun::RunCompute(words, data, error, static_cast<uint32_t>(sizeof(PushData)));
    ASSERT_EQ(error, "");
    for (uint32_t i = 0; i < kLanes; ++i) {
        EXPECT_EQ(result_words[2 * kLanes + i], data[i] * data[kLanes + i] + (i << 24)) << "lane " << i;
    }
}

// The module the device core is handed: CompileSPV creates it without a validation message.
TEST(SpirvExecution, CompiledModulesAreAcceptedByTheDevice) {
    SpirvProgram p;
    p.AddBuffer(IR::Type::U32);
    auto ir = p.Ir();
    ir.StoreBufferU32(1, ir.Imm32(0u), ir.Imm32(0u), ir.Imm32(1u), {});
    const auto words = p.Emit();
    const vk::Device device = vulkan_test::TestInstance().GetDevice();
    const vk::ShaderModule module = Vulkan::CompileSPV(words, device);
    EXPECT_TRUE(module);
    // vk::ShaderModule is a plain handle without ownership, so the module is released by hand
    // while the device still exists.
    device.destroyShaderModule(module);
}

// The byte size of a buffer whose V# lies in the flat user-data buffer: the record count times the stride (bits
// 16 to 29 of its second word), or the record count alone when the stride is 0. Nothing in the IR reaches it, so
// the module is built on the context directly: words 1 and 2 of the flat buffer hold the V#, word 4 the result.
TEST(SpirvExecution, BufferSizeComesFromTheSharpInTheFlatBuffer) {
    struct Row {
        uint32_t stride;
        uint32_t records;
        uint32_t bytes;
    };
    // The rows cover a normal stride, 16 * 5 = 80; a stride of 0, where the 77 records are the
    // size; and a stride with all 14 bits set, 0x3FFF * 2 = 0x7FFE, which a field read too narrow
    // would get wrong.
    for (const Row& row : {Row{16, 5, 80}, Row{0, 77, 77}, Row{0x3FFF, 2, 0x7FFE}}) {
        SCOPED_TRACE(row.stride);
        SpirvProgram p;
        // The same buffer is the source of the V# and the target of the result. It is added before
        // the context is built, because the context takes its buffers from this info and
        // buffers[0] is used below.
        p.AddBuffer(Type::U32, true, BufferType::Flatbuf);
        Backend::SPIRV::EmitContext ctx{p.profile, p.runtime, p.t.info, p.bindings};
        // The context declares the small and wide integer types, whose capabilities the module driver adds.
        for (const spv::Capability capability : {spv::Capability::Int8, spv::Capability::Int16, spv::Capability::Int64}) {
            ctx.AddCapability(capability);
        }
        const Sirit::Id void_function = ctx.TypeFunction(ctx.void_type);
        const Sirit::Id main = ctx.OpFunction(ctx.void_type, spv::FunctionControlMask::MaskNone, void_function);
        ctx.AddLabel();
        // Emits its instructions into the function that is open at this moment, so it has to stand
        // after AddLabel and before OpReturn.
        const Sirit::Id size = ctx.GetBufferSize(0);
        const auto& view = ctx.buffers[0].u32_view;
        const Sirit::Id index = ctx.Constant(ctx.u32_types[1], 4u);
        // The first index, 0, selects the member of the buffer's block and the second the word
        // within its array, here word 4.
        ctx.OpStore(ctx.OpAccessChain(view.pointer_type, view.id, ctx.const_u32_zero, index), size);
        ctx.OpReturn();
        ctx.OpFunctionEnd();
        ctx.AddEntryPoint(spv::ExecutionModel::GLCompute, main, "main", ctx.interfaces);
        ctx.AddExecutionMode(main, spv::ExecutionMode::LocalSize, 1u, 1u, 1u);
        const std::vector<uint32_t> words = ctx.Assemble();
        EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);
        // The bits around the stride field belong to other fields of the V#.
        const uint32_t word1 = 0xC000ABCD | row.stride << 16;
        std::string error;
        // Word 4 starts with a filler that matches none of the expected sizes, so a missing store
        // shows up as a failure.
        const auto result = SpirvRun::RunCompute(words, {0, word1, row.records, 0, 0xDEADBEEF}, error,
                                                 sizeof(PushData));
        ASSERT_EQ(error, "");
        EXPECT_EQ(result.at(4), row.bytes);
    }
}

}  // namespace
}  // namespace shader_spirv_test

namespace shader_spirv_test {
namespace {

// Lane operations on the host's eight-lane subgroup: a written lane takes the value and the others keep theirs;
// a ballot sets exactly the bits of the lanes whose predicate holds.
TEST(SpirvExecution, LaneOperationsActOnTheirLanes) {
    SpirvProgram p;
    // Lane and ballot use is entered in the info by hand, before Emit, to match the lane
    // operations built below.
    p.t.info.uses_lane_id = true;
    p.t.info.uses_group_ballot = true;
    auto ir = p.Ir();
    const IR::U32 lane = LaneProgram(p, ir);
    // Gives lanes distinct old values, 0, 10, 20 and so on, so it can be seen whose value a lane
    // ends up with.
    const IR::U32 old_value = ir.IMul(lane, ir.Imm32(10u));
    const auto store = [&](uint32_t row, const IR::U32& value) {
        ir.StoreBufferU32(1, ir.Imm32(0u), ir.IAdd(lane, ir.Imm32(row * kLanes)), value, {});
    };
    // Row 0 expects 99 in lane 3 and the lane's own multiple of 10 elsewhere.
    store(0, ir.WriteLane(old_value, ir.Imm32(99u), ir.Imm32(3u)));
    // The predicate holds in the odd lanes, so bits 1, 3, 5 and 7 are set: 0xAA. All lanes receive
    // the same mask. This relies on the local invocation index being the lane's number in the
    // subgroup and on all eight lanes sharing one subgroup; with four lanes per subgroup the mask
    // would be 0xA.
    const IR::U64 ballot = ir.Ballot(ir.IEqual(IR::U32{ir.BitwiseAnd(lane, ir.Imm32(1u))}, ir.Imm32(1u)));
    store(1, IR::U32{ir.CompositeExtract(ir.UnpackUint2x32(ballot), 0)});
    // The high word covers lanes 32 to 63, which do not exist here, so it must come out as 0.
    store(2, IR::U32{ir.CompositeExtract(ir.UnpackUint2x32(ballot), 1)});
    // Lane 6 holds 6 * 10 = 60, and that value has to arrive in all eight lanes.
    store(3, ir.ReadLane(old_value, ir.Imm32(6u)));
    const auto words = p.Emit();
    EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);
    std::string error;
    const auto result = SpirvRun::RunCompute(words, std::vector<uint32_t>(4 * kLanes), error,
                                             static_cast<uint32_t>(sizeof(PushData)));
    ASSERT_EQ(error, "");
    for (uint32_t i = 0; i < kLanes; ++i) {
        EXPECT_EQ(result[i], i == 3 ? 99u : 10 * i) << "lane " << i;
        EXPECT_EQ(result[kLanes + i], 0xAAu) << "lane " << i;
        EXPECT_EQ(result[2 * kLanes + i], 0u) << "lane " << i;
        EXPECT_EQ(result[3 * kLanes + i], 60u) << "lane " << i;
    }
}

}  // namespace
}  // namespace shader_spirv_test

namespace shader_spirv_test {
namespace {

// Lanes exchange values through shared memory across a barrier and combine into one buffer word with atomics.
TEST(SpirvExecution, SharedMemoryAndAtomicsCombineTheLanes) {
    SpirvProgram p;
    // The size is in bytes: one 32-bit word per lane.
    p.runtime.cs_info.cs_shared_memory_size = 4 * kLanes;
    p.t.info.shared_types = static_cast<uint32_t>(IR::Type::U32);
    auto ir = p.Ir();
    const IR::U32 lane = LaneProgram(p, ir);
    // Shared memory is addressed in bytes, unlike the buffer with its word indices, so lane
    // numbers are shifted left by 2.
    const IR::U32 byte_address = IR::U32{ir.ShiftLeftLogical(lane, ir.Imm32(2u))};
    ir.WriteShared(32, ir.IMul(lane, ir.Imm32(3u)), byte_address, false);
    // A lane reads a word that another lane wrote. Without the barrier the read could come before
    // that write and return something other than the neighbour's value.
    ir.Barrier();
    // The last lane wraps to the first: (7 + 1) & 7 = 0.
    const IR::U32 next = IR::U32{ir.BitwiseAnd(ir.IAdd(lane, ir.Imm32(1u)), ir.Imm32(kLanes - 1))};
    const IR::U32 neighbour = IR::U32{ir.LoadShared(32, false, IR::U32{ir.ShiftLeftLogical(next, ir.Imm32(2u))}, false)};
    ir.StoreBufferU32(1, ir.Imm32(0u), lane, neighbour, {});
    // Words kLanes and kLanes + 1 lie after the per-lane results and are updated by all lanes at
    // once. The first adds up the lane numbers to 0 + 1 + ... + 7 = 28, the second keeps the
    // largest neighbour value, 3 * 7 = 21. Both rely on the buffer starting at zero.
    ir.BufferAtomicIAdd(ir.Imm32(0u), ir.Imm32(kLanes), lane, {});
    ir.BufferAtomicIMax(ir.Imm32(0u), ir.Imm32(kLanes + 1), neighbour, false, {});
    const auto words = p.Emit();
    EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);
    std::string error;
    const auto result = SpirvRun::RunCompute(words, std::vector<uint32_t>(kLanes + 2), error,
                                             static_cast<uint32_t>(sizeof(PushData)));
    ASSERT_EQ(error, "");
    for (uint32_t i = 0; i < kLanes; ++i) {
        EXPECT_EQ(result[i], 3 * ((i + 1) % kLanes)) << "lane " << i;
    }
    EXPECT_EQ(result[kLanes], kLanes * (kLanes - 1) / 2);
    EXPECT_EQ(result[kLanes + 1], 3 * (kLanes - 1));
}

}  // namespace
}  // namespace shader_spirv_test

namespace shader_spirv_test {
namespace {

// Float minimum and maximum without device support go through one integer atomic chosen by the sign.
TEST(SpirvExecution, EmulatedFloatMinMaxAtomicsOrderLikeFloats) {
    struct Row {
        bool is_max;
        float stored;
        float operand;
        float after;
    };
    // Stored value and operand appear with different mixes of signs because float bits do not
    // order like integers below zero: -3.0 is 0xC0400000 and -2.0 is 0xC0000000, so the larger
    // float has the smaller pattern. For a maximum with a negative operand an unsigned integer
    // minimum picks the right one; with a positive operand a signed maximum does. For a minimum
    // the two cases are an unsigned maximum and a signed minimum.
    const std::vector<Row> rows{
        {true, -3.0f, -2.0f, -2.0f}, {true, -3.0f, 1.0f, 1.0f}, {true, 1.0f, -2.0f, 1.0f},
        {false, 3.0f, 2.0f, 2.0f},   {false, 3.0f, -1.0f, -1.0f}, {false, -1.0f, 2.0f, -1.0f},
    };
    SpirvProgram p;
    // The buffer is used both as integers and as floats: the expected old value is stored with
    // StoreBufferF32, so both element types are requested.
    p.AddBuffer(IR::Type::U32 | IR::Type::F32);
    auto ir = p.Ir();
    const uint32_t count = static_cast<uint32_t>(rows.size());
    std::vector<uint32_t> data(2 * count);
    for (uint32_t i = 0; i < count; ++i) {
        data[i] = F(rows[i].stored);
        const IR::F32 operand{ir.Imm32(rows[i].operand)};
        const IR::Value old = rows[i].is_max ? ir.BufferAtomicFMax(ir.Imm32(0u), ir.Imm32(i), operand, {})
                                             : ir.BufferAtomicFMin(ir.Imm32(0u), ir.Imm32(i), operand, {});
        // The atomic returns the value from before the operation. It goes to the second half of
        // the buffer, so a row is checked twice: word i for the new value and word count + i for
        // the old one.
        ir.StoreBufferF32(1, ir.Imm32(0u), ir.Imm32(count + i), old, {});
    }
    const auto words = p.Emit();
    EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);
    std::string error;
    const auto result = SpirvRun::RunCompute(words, data, error, static_cast<uint32_t>(sizeof(PushData)));
    ASSERT_EQ(error, "");
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(std::bit_cast<float>(result[i]), rows[i].after) << "row " << i;
        EXPECT_EQ(std::bit_cast<float>(result[count + i]), rows[i].stored) << "row " << i;
    }
}

}  // namespace
}  // namespace shader_spirv_test

namespace shader_spirv_test {
namespace {

using Node = IR::AbstractSyntaxNode;

// Wraps a block as an entry of the syntax list. `type` tells which member of `data` is meant, so
// the two have to be set together.
Node BlockNode(IR::Block* block) {
    Node node;
    node.type = Node::Type::Block;
    node.data.block = block;
    return node;
}

// A structured loop with two phis in its header: the sum of the first eight buffer words.
TEST(SpirvExecution, LoopsCarryTheirPhisAroundTheBackEdge) {
    SpirvProgram p;
    p.AddBuffer(IR::Type::U32);
    IR::Block* entry = p.block;
    IR::Block* header = &p.t.NewBlock();
    IR::Block* body = &p.t.NewBlock();
    IR::Block* latch = &p.t.NewBlock();
    IR::Block* merge = &p.t.NewBlock();
    const auto phi = [](IR::Block* block) {
        // A phi's opcode does not fix its type, so the type is passed along as the last argument.
        // The operands are left empty because the values arriving over the back edge are not built
        // yet; AddPhiOperand supplies them further down.
        return &*block->PrependNewInst(block->end(), IR::Opcode::Phi, {}, static_cast<uint32_t>(IR::Type::U32));
    };
    IR::Inst* index = phi(header);
    IR::Inst* sum = phi(header);
    IR::IREmitter body_ir{*body, body->end()};
    const IR::U32 element{body_ir.LoadBufferU32(1, body_ir.Imm32(0u), IR::U32{IR::Value{index}}, {})};
    const IR::U32 next_sum = body_ir.IAdd(IR::U32{IR::Value{sum}}, element);
    IR::IREmitter latch_ir{*latch, latch->end()};
    const IR::U32 next_index = latch_ir.IAdd(IR::U32{IR::Value{index}}, latch_ir.Imm32(1u));
    // Tests the index after the increment, as unsigned, so the body runs for 0 to 7 and the loop
    // is left when the index reaches 8.
    const IR::U1 again = latch_ir.ConditionRef(latch_ir.ILessThan(next_index, latch_ir.Imm32(8u), false));
    // A phi needs one operand for each way into the header: the start value from the entry and the
    // updated value from the latch.
    index->AddPhiOperand(entry, IR::Value{0u});
    index->AddPhiOperand(latch, next_index);
    sum->AddPhiOperand(entry, IR::Value{0u});
    sum->AddPhiOperand(latch, next_sum);
    IR::IREmitter merge_ir{*merge, merge->end()};
    // Stores `next_sum`, not the phi: on leaving the loop the phi still holds the sum without the
    // last element. The body runs at least once before the exit in the latch, so `next_sum` is
    // defined on the way to the merge block.
    merge_ir.StoreBufferU32(1, merge_ir.Imm32(0u), merge_ir.Imm32(8u), next_sum, {});
    merge_ir.Epilogue();

    // The list gives the structure in emission order: the header comes before the Loop node, which
    // names body, latch and merge, and Repeat after the latch carries the condition for going back
    // to the header. The blocks in these nodes must be the ones the phis name as predecessors.
    std::vector<Node> nodes(8);
    nodes[0] = BlockNode(entry);
    nodes[1] = BlockNode(header);
    nodes[2].type = Node::Type::Loop;
    nodes[2].data.loop = {body, latch, merge};
    nodes[3] = BlockNode(body);
    nodes[4] = BlockNode(latch);
    nodes[5].type = Node::Type::Repeat;
    nodes[5].data.repeat = {again, header, merge};
    nodes[6] = BlockNode(merge);
    nodes[7].type = Node::Type::Return;
    p.t.program.syntax_list = nodes;
    const auto words = Backend::SPIRV::EmitSPIRV(p.profile, p.runtime, p.t.program, p.bindings);
    EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);

    // The first seven words add up to 28 and the eighth is 100, so a loop that stopped one step
    // early would give 28 instead of 128. Word 8 receives the result.
    std::vector<uint32_t> data{1, 2, 3, 4, 5, 6, 7, 100, 0};
    std::string error;
    const auto result = SpirvRun::RunCompute(words, data, error, static_cast<uint32_t>(sizeof(PushData)));
    ASSERT_EQ(error, "");
    EXPECT_EQ(result[8], 128u);
}


// A 64-bit virtual register set on one side of an if only gets an undefined value on the other, through a phi;
// 8- and 16-bit ones read before any set are undefined values themselves. The module validates and runs, and the
// value set comes through where the branch ran.
TEST(SpirvExecution, UndefinedVirtualRegistersOfEveryWidth) {
    SpirvProgram p;
    p.AddBuffer(Type::U32);
    IR::Block* entry = p.block;
    IR::Block* then = &p.t.NewBlock();
    IR::Block* merge = &p.t.NewBlock();
    const auto load = [&](IR::IREmitter& ir, uint32_t index) {
        return IR::U32{ir.LoadBufferU32(1, ir.Imm32(kBuffer), ir.Imm32(index), {})};
    };
    IR::IREmitter ir0 = p.Ir();
    const IR::U1 taken = ir0.INotEqual(load(ir0, 0), ir0.Imm32(0u));
    // The three registers differ in number as well as in type, so none of them can take the
    // definition of another.
    const IR::VirtualReg wide{0, Type::U64}, half{1, Type::U16}, byte{2, Type::U8};
    IR::IREmitter ir1{*then, then->end()};
    ir1.SetVirtualReg(wide, ir1.PackUint2x32(ir1.CompositeConstruct(load(ir1, 1), load(ir1, 2))));
    IR::IREmitter ir2{*merge, merge->end()};
    const auto store = [&](uint32_t index, const IR::Value& value) {
        ir2.StoreBufferU32(1, ir2.Imm32(kBuffer), ir2.Imm32(index), value, {});
    };
    // The select takes the register where the branch ran and 0 elsewhere, so the undefined value
    // that the phi brings in from the entry does not decide the stored words. That makes words 5
    // and 6 predictable in both runs.
    const IR::Value pair = ir2.UnpackUint2x32(IR::U64{ir2.Select(taken, IR::U64{ir2.GetVirtualReg(wide)},
                                                                 ir2.Imm64(uint64_t{0}))});
    store(5, ir2.CompositeExtract(pair, 0));
    store(6, ir2.CompositeExtract(pair, 1));
    store(7, ir2.UConvert(32, IR::U8U16U32U64{ir2.GetVirtualReg(half)}));  // any value
    store(8, ir2.UConvert(32, IR::U8U16U32U64{ir2.GetVirtualReg(byte)}));
    ir2.Epilogue();
    // These edges give the SSA rewrite its predecessors, while the node list below gives the
    // emitter its structure. Both describe the same if and have to be changed together.
    entry->AddBranch(then);
    entry->AddBranch(merge);
    then->AddBranch(merge);

    std::vector<Node> nodes(6);
    nodes[0] = BlockNode(entry);
    nodes[1].type = Node::Type::If;
    nodes[1].data.if_node = {ir0.ConditionRef(taken), then, merge};
    nodes[2] = BlockNode(then);
    nodes[3].type = Node::Type::EndIf;
    nodes[3].data.end_if.merge = merge;
    nodes[4] = BlockNode(merge);
    nodes[5].type = Node::Type::Return;
    p.t.program.syntax_list = nodes;
    // Post order lists a block after its successors: merge has none, `then` leads to merge, and
    // the entry comes last.
    p.t.program.post_order_blocks = {merge, then, entry};
    // Turns register reads into the values that reach them: a phi in merge for the 64-bit
    // register, and undefined values where no set is found on the path. Syntax list, block order
    // and edges must be complete by now.
    Optimization::SsaRewritePass(p.t.program);
    // Has to follow the rewrite: once the reads are gone the sets have no use left, and they must
    // not reach the emitter.
    Optimization::RemoveStatementsWithoutEffect(p.t.program);  // the register sets
    std::vector<Opcode> undefined;
    // The undefined values are looked for in the entry block, which comes before all their uses,
    // including the phi operand on the edge that skips `then`.
    for (const IR::Inst& inst : *entry)
        if (inst.GetOpcode() == Opcode::UndefU8 || inst.GetOpcode() == Opcode::UndefU16 ||
            inst.GetOpcode() == Opcode::UndefU64)
            undefined.push_back(inst.GetOpcode());
    // Sorting makes the check independent of the order in which the pass created them; the
    // expected list is written in the order of the enumerators.
    std::sort(undefined.begin(), undefined.end());
    EXPECT_EQ(undefined, (std::vector<Opcode>{Opcode::UndefU8, Opcode::UndefU16, Opcode::UndefU64}));

    const auto words = Backend::SPIRV::EmitSPIRV(p.profile, p.runtime, p.t.program, p.bindings);
    EXPECT_VALID_SPIRV(words, SPV_ENV_VULKAN_1_3);
    // One undefined value per width reaches the SPIR-V, so they were neither dropped nor
    // duplicated.
    EXPECT_EQ(SpirvCheck::Count(SpirvCheck::Instructions(words), spv::Op::OpUndef), 3u);
    for (const uint32_t branch : {1u, 0u}) {
        SCOPED_TRACE(branch);
        // Word 0 selects the branch, and words 1 and 2 are the 64-bit value, low first. The result
        // words start at 7, so the zeros expected when the branch is skipped must really have been
        // written.
        std::vector<uint32_t> data{branch, 0x89ABCDEF, 0x01234567, 0, 0, 7, 7, 7, 7};
        std::string error;
        const auto result = SpirvRun::RunCompute(words, data, error, static_cast<uint32_t>(sizeof(PushData)));
        ASSERT_EQ(error, "");
        const std::vector<uint32_t> want = branch ? std::vector<uint32_t>{0x89ABCDEF, 0x01234567}
                                                  : std::vector<uint32_t>{0, 0};
        // Words 7 and 8 come from undefined values and may hold anything, so the comparison stops
        // before them.
        EXPECT_EQ(std::vector<uint32_t>(result.begin() + 5, result.begin() + 7), want);
    }
}

}  // namespace
}  // namespace shader_spirv_test
