// Devices without float64 arithmetic carry every double as a float: operations take their 32-bit forms and the
// two-word forms at the program's edges are converted bit by bit (binary32 precision and range).
#include <array>
#include <bit>

#include "shader_recompiler/ir/passes/lane_passes.h"

namespace Shader::Optimization {
namespace {

using IR::Opcode;

struct Rewrite {
    Opcode from;
    Opcode to;
};

#define SAME_32(name)                                                                                                  \
    Rewrite {                                                                                                          \
        Opcode::name##64, Opcode::name##32                                                                             \
    }
constexpr Rewrite kRewrites[] = {
    SAME_32(FPAbs),
    SAME_32(FPAdd),
    SAME_32(FPFma),
    SAME_32(FPMax),
    SAME_32(FPMin),
    SAME_32(FPMul),
    SAME_32(FPDiv),
    SAME_32(FPNeg),
    SAME_32(FPRecip),
    SAME_32(FPRecipSqrt),
    SAME_32(FPSaturate),
    SAME_32(FPClamp),
    SAME_32(FPRoundEven),
    SAME_32(FPFloor),
    SAME_32(FPCeil),
    SAME_32(FPTrunc),
    SAME_32(FPFract),
    SAME_32(FPFrexpSig),
    SAME_32(FPFrexpExp),
    SAME_32(FPOrdEqual),
    SAME_32(FPUnordEqual),
    SAME_32(FPOrdNotEqual),
    SAME_32(FPUnordNotEqual),
    SAME_32(FPOrdLessThan),
    SAME_32(FPUnordLessThan),
    SAME_32(FPOrdGreaterThan),
    SAME_32(FPUnordGreaterThan),
    SAME_32(FPOrdLessThanEqual),
    SAME_32(FPUnordLessThanEqual),
    SAME_32(FPOrdGreaterThanEqual),
    SAME_32(FPUnordGreaterThanEqual),
    SAME_32(FPIsNan),
    SAME_32(FPIsInf),
    Rewrite{Opcode::ConvertS32F64, Opcode::ConvertS32F32},
    Rewrite{Opcode::ConvertF64S32, Opcode::ConvertF32S32},
    Rewrite{Opcode::ConvertF64U32, Opcode::ConvertF32U32},
};
#undef SAME_32

// kRewrites by opcode: the 32-bit form of each opcode it lists, Void for every other.
constexpr std::array<Opcode, IR::Detail::kNumOpcodes> kRewriteOf = [] {
    std::array<Opcode, IR::Detail::kNumOpcodes> table{};
    table.fill(Opcode::Void);
    for (const Rewrite& rewrite : kRewrites)
        table[static_cast<size_t>(rewrite.from)] = rewrite.to;
    return table;
}();

// The opcodes the pass changes: those of kRewrites and the conversions at the program's edges.
constexpr std::array<bool, IR::Detail::kNumOpcodes> kLowers = [] {
    std::array<bool, IR::Detail::kNumOpcodes> table{};
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = kRewriteOf[i] != Opcode::Void;
    for (const Opcode op : {Opcode::ConvertF32F64, Opcode::ConvertF64F32, Opcode::PackDouble2x32,
                            Opcode::UnpackDouble2x32})
        table[static_cast<size_t>(op)] = true;
    return table;
}();

IR::U32 Bfe(IR::IREmitter& ir, const IR::U32& value, uint32_t offset, uint32_t count) {
    return ir.BitFieldExtract(value, ir.Imm32(offset), ir.Imm32(count));
}

// Re-biases a nonzero exponent by `delta`; zero stays zero and the all-ones exponent stays all ones.
IR::U32 Rebias(IR::IREmitter& ir, const IR::U32& exponent, uint32_t delta, uint32_t from_max, uint32_t to_max) {
    const IR::U32 rebiased{
        ir.Select(ir.IEqual(exponent, ir.Imm32(0u)), ir.Imm32(0u), ir.IAdd(exponent, ir.Imm32(delta)))};
    return IR::U32{ir.Select(ir.IEqual(exponent, ir.Imm32(from_max)), ir.Imm32(to_max), rebiased)};
}

IR::F32 PackedF64ToF32(IR::IREmitter& ir, const IR::Value& words) {
    const IR::U32 lo{ir.CompositeExtract(words, 0)};
    const IR::U32 hi{ir.CompositeExtract(words, 1)};
    const IR::U32 sign = Bfe(ir, hi, 31, 1);
    const IR::U32 exponent = Bfe(ir, hi, 20, 11);
    const IR::U32 mant_hi = Bfe(ir, hi, 0, 20);
    const IR::U32 mant_lo = Bfe(ir, lo, 29, 3);
    const IR::U32 mantissa{ir.BitwiseOr(ir.ShiftLeftLogical(mant_hi, ir.Imm32(3u)), mant_lo)};
    const IR::U32 exp32 = Rebias(ir, exponent, 0xFFFFFC80u, 2047, 255);
    const IR::U32 signed_zero{ir.ShiftLeftLogical(sign, ir.Imm32(31u))};
    const IR::U32 in_range{
        ir.BitwiseOr(signed_zero, ir.BitwiseOr(ir.ShiftLeftLogical(exp32, ir.Imm32(23u)), mantissa))};
    // Exponents beyond binary32's range would wrap into other fields: they become signed zero or infinity.
    const IR::U1 underflow =
        ir.LogicalAnd(ir.INotEqual(exponent, ir.Imm32(0u)), ir.ILessThan(exponent, ir.Imm32(897u), false));
    const IR::U1 overflow =
        ir.LogicalAnd(ir.INotEqual(exponent, ir.Imm32(2047u)), ir.IGreaterThan(exponent, ir.Imm32(1150u), false));
    const IR::U32 signed_inf{ir.BitwiseOr(signed_zero, ir.Imm32(0x7F800000u))};
    const IR::U32 bits{ir.Select(underflow, signed_zero, ir.Select(overflow, signed_inf, in_range))};
    return ir.BitCast<IR::F32>(bits);
}

// The binary32 bits of a double constant by the rule PackedF64ToF32 applies to values, so that a constant
// operand and the same double arriving at run time give the same float.
uint32_t NarrowedBits(double value) {
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    const uint32_t hi = static_cast<uint32_t>(bits >> 32);
    const uint32_t sign = hi >> 31;
    const uint32_t exponent = (hi >> 20) & 0x7FF;
    const uint32_t mantissa = ((hi & 0xFFFFF) << 3) | (static_cast<uint32_t>(bits >> 29) & 7);
    const uint32_t signed_zero = sign << 31;
    if (exponent != 0 && exponent < 897)
        return signed_zero;
    if (exponent != 2047 && exponent > 1150)
        return signed_zero | 0x7F800000u;
    const uint32_t exp32 = exponent == 0 ? 0 : exponent == 2047 ? 255 : exponent - 896;
    return signed_zero | (exp32 << 23) | mantissa;
}

// Double constants become float constants: after the pass no F64 value is left for the module to declare.
void NarrowImmediates(IR::Inst& inst) {
    const size_t num_args = inst.NumArgs();
    for (size_t i = 0; i < num_args; ++i) {
        const IR::Value arg = inst.Arg(i);
        if (arg.RawType() == IR::Type::F64) [[unlikely]]
            inst.SetArg(i, IR::Value{std::bit_cast<float>(NarrowedBits(arg.F64()))});
    }
}

}  // namespace

IR::Value F32ToPackedF64(IR::IREmitter& ir, const IR::F32& value) {
    const IR::U32 bits = ir.BitCast<IR::U32>(value);
    const IR::U32 sign = Bfe(ir, bits, 31, 1);
    const IR::U32 exponent = Bfe(ir, bits, 23, 8);
    const IR::U32 mantissa = Bfe(ir, bits, 0, 23);
    const IR::U32 mant_hi = Bfe(ir, mantissa, 3, 20);
    const IR::U32 mant_lo = Bfe(ir, mantissa, 0, 3);
    const IR::U32 exp64 = Rebias(ir, exponent, 896, 255, 2047);
    const IR::U32 lo{ir.ShiftLeftLogical(mant_lo, ir.Imm32(29u))};
    const IR::U32 hi{ir.BitwiseOr(ir.ShiftLeftLogical(sign, ir.Imm32(31u)),
                                  ir.BitwiseOr(ir.ShiftLeftLogical(exp64, ir.Imm32(20u)), mant_hi))};
    return ir.CompositeConstruct(lo, hi);
}

void LowerFp64ToFp32(IR::Program& program) {
    for (IR::Block* block : program.blocks) {
        for (IR::Inst& inst : *block) {
            NarrowImmediates(inst);
            const Opcode op = inst.GetOpcode();
            if (!kLowers[static_cast<size_t>(op)])
                continue;
            if (const Opcode to = kRewriteOf[static_cast<size_t>(op)]; to != Opcode::Void) {
                inst.ReplaceOpcode(to);
                continue;
            }
            switch (op) {
            case Opcode::ConvertF32F64:
            case Opcode::ConvertF64F32:
                inst.ReplaceUsesWith(inst.Arg(0));
                break;
            case Opcode::PackDouble2x32: {
                IR::IREmitter ir{inst};
                inst.ReplaceUsesWith(PackedF64ToF32(ir, inst.Arg(0)));
                break;
            }
            case Opcode::UnpackDouble2x32: {
                IR::IREmitter ir{inst};
                inst.ReplaceUsesWith(F32ToPackedF64(ir, IR::F32{inst.Arg(0)}));
                break;
            }
            default:
                break;
            }
        }
    }
}

}  // namespace Shader::Optimization
