// Operand reads and writes of the translator: registers, special registers, inline constants and the literal,
// with the input and output modifiers applied.
#include <array>
#include <bit>
#include <optional>
#include <type_traits>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translate/value_helpers.h"

namespace Shader::Gcn {
namespace {

using AmdGpu::NumberFormat;

uint32_t FieldNumber(const InstOperand& operand) {
    return static_cast<uint32_t>(operand.field);
}

// The inline float constants; 32-bit reads take the bits of the single-precision value, 64-bit reads those of
// the double.
struct FloatConstant {
    OperandField field;
    float value;
};
constexpr std::array<FloatConstant, 8> kFloatConstants{{
    {OperandField::FloatPos0_5, 0.5f},
    {OperandField::FloatNeg0_5, -0.5f},
    {OperandField::FloatPos1_0, 1.0f},
    {OperandField::FloatNeg1_0, -1.0f},
    {OperandField::FloatPos2_0, 2.0f},
    {OperandField::FloatNeg2_0, -2.0f},
    {OperandField::FloatPos4_0, 4.0f},
    {OperandField::FloatNeg4_0, -4.0f},
}};

// The pointer leads into the static table, so it stays valid. Null means that the field is no
// float constant, and the callers then try the integer kinds.
const FloatConstant* FindFloatConstant(OperandField field) {
    for (const FloatConstant& constant : kFloatConstants) {
        if (constant.field == field)
            return &constant;
    }
    return nullptr;
}

// The 32-bit pattern of an inline constant or the literal; empty for any other kind. Float reads use the same
// bits: integer constants are not converted.
std::optional<uint32_t> Constant32(const InstOperand& operand) {
    // Float constants are looked up first because the switch below has no case for them. The
    // result is the bit pattern: 1.0 yields 0x3F800000.
    if (const FloatConstant* constant = FindFloatConstant(operand.field))
        return std::bit_cast<uint32_t>(constant->value);
    switch (operand.field) {
    case OperandField::ConstZero:
        return 0u;
    case OperandField::InlineIntPos:
        // The code carries the value with a bias of 128: 129 gives 1 and 192 gives 64.
        return operand.code - 128u;
    case OperandField::InlineIntNeg:
        // Negative constants count down from 192: code 193 gives -1, stored as 0xFFFFFFFF, and 208
        // gives -16.
        return static_cast<uint32_t>(192 - static_cast<int32_t>(operand.code));
    case OperandField::InvTwoPi:
        return 0x3E22F983u;
    case OperandField::Literal:
        return operand.code;
    default:
        return std::nullopt;
    }
}

// The 64-bit pattern of a constant for an integer (is_float false) or a float read; empty for any other kind.
// 1/(2 pi) has no 64-bit form here.
std::optional<uint64_t> Constant64(const InstOperand& operand, bool is_float) {
    // The table's values are exact in both precisions, so widening loses nothing: 0.5 becomes
    // 0x3FE0000000000000.
    if (const FloatConstant* constant = FindFloatConstant(operand.field))
        return std::bit_cast<uint64_t>(static_cast<double>(constant->value));
    switch (operand.field) {
    case OperandField::ConstZero:
        return 0u;
    case OperandField::InlineIntPos:
        return uint64_t{operand.code - 128u};
    case OperandField::InlineIntNeg:
        // The 192 is 64 bits wide before the subtraction so that the sign reaches the high dword:
        // code 193 gives 0xFFFFFFFFFFFFFFFF, not 0x00000000FFFFFFFF.
        return static_cast<uint64_t>(int64_t{192} - operand.code);
    case OperandField::Literal:
        // A literal has only 32 bits. A float read takes them as the high dword of the double, so
        // 0x3FF00000 means 1.0; an integer read takes them as the low dword, with 0 above.
        return is_float ? uint64_t{operand.code} << 32 : uint64_t{operand.code};
    default:
        return std::nullopt;
    }
}

// The kinds that GetSrc16 and GetSrcPk split into halves. Keep it in step with ReadRegister32,
// which stops on a kind it has no case for.
bool IsRegisterOrVccLo(const InstOperand& operand) {
    return operand.field == OperandField::Sgpr || operand.field == OperandField::Vgpr ||
           operand.field == OperandField::VccLo;
}

IR::F32 FloatBits(uint32_t bits) {
    // Reinterprets the bits and does not convert: 0x3F800000 becomes 1.0f, while the integer
    // constant 1 becomes the tiny denormal with pattern 0x00000001.
    return IR::F32{IR::Value{std::bit_cast<float>(bits)}};
}

// An inline constant or the literal as a U32 or F32 immediate; any other kind is refused.
template <typename T>
T ConstantValue(IR::IREmitter& e, const InstOperand& operand) {
    const std::optional<uint32_t> bits = Constant32(operand);
    // Empty means that the operand is neither a kind the caller handled itself nor a constant.
    // GetSrc and GetSrc16 send their leftover kinds here and rely on this stop.
    if (!bits)
        UNREACHABLE_MSG("Unexpected operand: {}", FieldNumber(operand));
    if constexpr (std::is_same_v<T, IR::F32>)
        return FloatBits(*bits);
    else
        return e.Imm32(*bits);
}

// abs before neg: float operations for float reads, the sign bit's mask for integer reads.
template <typename T>
T ApplyInputModifiers(IR::IREmitter& e, const InstOperand& operand, T value) {
    // The order matters when both flags are set: abs then neg gives -|x|, so -3 stays -3, while
    // neg then abs would give 3.
    if constexpr (std::is_same_v<T, IR::F32>) {
        if (operand.abs)
            value = IR::F32{e.FPAbs(value)};
        if (operand.neg)
            value = IR::F32{e.FPNeg(value)};
    } else {
        // An integer-typed read holds raw bits, so the flags edit bit 31 as they would for a
        // float: 0xC0000000 (-2.0) with abs becomes 0x40000000 (2.0). For the same reason neg is
        // no arithmetic negation: 1 becomes 0x80000001, not -1.
        if (operand.abs)
            value = IR::U32{e.BitwiseAnd(value, e.Imm32(0x7FFFFFFFu))};
        if (operand.neg)
            value = IR::U32{e.BitwiseXor(value, e.Imm32(0x80000000u))};
    }
    return value;
}

}  // namespace

// A register, VCC_LO or plain 32-bit read as U32.
static IR::U32 ReadRegister32(IR::IREmitter& e, const InstOperand& operand) {
    // Returns the raw dword with no modifiers applied. The callers first pick a half of it and
    // then apply abs or neg to that half.
    switch (operand.field) {
    case OperandField::Sgpr:
        return e.GetScalarReg(IR::ScalarReg{operand.code});
    case OperandField::Vgpr:
        return e.GetVectorReg(IR::VectorReg{operand.code});
    case OperandField::VccLo:
        return e.GetVccLo();
    default:
        UNREACHABLE_MSG("Unexpected operand: {}", FieldNumber(operand));
    }
}

// Reads a whole dword as U32 or F32. General registers are read directly in the wanted type,
// special registers come as U32 and pass through typed, and the kinds without a case go to
// ConstantValue. The modifiers are applied last, so they act on constants too.
template <typename T>
T Translator::GetSrc(const InstOperand& operand) {
    constexpr bool is_float = std::is_same_v<T, IR::F32>;
    static_assert(is_float || std::is_same_v<T, IR::U32>);
    IR::IREmitter& e = ir();
    // VCC, M0 and the EXEC halves arrive as U32. A float read of them reinterprets the bits and
    // does not convert the number.
    const auto typed = [&](const IR::U32& value) -> T {
        if constexpr (is_float)
            return e.BitCast<IR::F32>(value);
        else
            return value;
    };
    T value;
    switch (operand.field) {
    case OperandField::Sgpr:
        value = e.GetScalarReg<T>(IR::ScalarReg{operand.code});
        break;
    case OperandField::Vgpr:
        value = e.GetVectorReg<T>(IR::VectorReg{operand.code});
        break;
    case OperandField::VccLo:
        value = typed(e.GetVccLo());
        break;
    case OperandField::VccHi:
        value = typed(e.GetVccHi());
        break;
    case OperandField::M0:
        value = typed(e.GetM0());
        break;
    case OperandField::ExecLo:
    case OperandField::ExecHi: {
        // EXEC is held as one condition per lane. The ballot gathers the lanes into a 64-bit mask,
        // whose low dword covers lanes 0 to 31 and whose high dword covers lanes 32 to 63.
        const IR::Value halves = e.UnpackUint2x32(e.Ballot(e.GetExec()));
        value = typed(IR::U32{e.CompositeExtract(halves, operand.field == OperandField::ExecLo ? 0 : 1)});
        break;
    }
    case OperandField::Scc:
        // SCC is a single condition, so an integer read turns it into 1 or 0. A float read of it
        // is refused.
        if constexpr (is_float)
            UNREACHABLE();
        else
            value = IR::U32{e.Select(e.GetScc(), e.Imm32(1u), e.Imm32(0u))};
        break;
    // This read stops at once on the two markers, while GetSrc16 records the failure and goes on.
    case OperandField::SdwaMarker:
        UNREACHABLE_MSG("unhandled SDWA");
    case OperandField::DppMarker:
        UNREACHABLE_MSG("unhandled DPP");
    default:
        value = ConstantValue<T>(e, operand);
        break;
    }
    return ApplyInputModifiers(e, operand, value);
}

// Reads one 16-bit half, the low one or with op_sel the high one, and widens it to 32 bits.
// is_signed chooses between sign and zero extension of an integer half. It has no effect on a
// float half, so only the false form of the float read is instantiated.
template <typename T, bool is_signed>
T Translator::GetSrc16(const InstOperand& operand) {
    constexpr bool is_float = std::is_same_v<T, IR::F32>;
    static_assert(is_float || std::is_same_v<T, IR::U32>);
    IR::IREmitter& e = ir();
    const size_t half = operand.op_sel ? 1 : 0;
    T value;
    if (IsRegisterOrVccLo(operand)) {
        if constexpr (is_float) {
            IR::U32 raw;
            if (operand.field == OperandField::VccLo)
                raw = e.GetVccLo();
            else if (operand.field == OperandField::Sgpr)
                raw = e.BitCast<IR::U32>(e.GetScalarReg<IR::F32>(IR::ScalarReg{operand.code}));
            else
                raw = e.BitCast<IR::U32>(e.GetVectorReg<IR::F32>(IR::VectorReg{operand.code}));
            // Unpacking with the Float format converts each half to single precision: 0x3C00
            // becomes 1.0f.
            value = IR::F32{e.CompositeExtract(e.Unpack2x16(NumberFormat::Float, raw), half)};
        } else {
            // The Uint unpack hands out its halves typed as F32 although they carry integer bits,
            // so the chosen one is cast back first. The extract then extends it: 0xFFFE becomes
            // 0xFFFFFFFE when signed and 0x0000FFFE when not.
            const IR::Value halves = e.Unpack2x16(NumberFormat::Uint, ReadRegister32(e, operand));
            const IR::U32 bits = e.BitCast<IR::U32>(IR::F32{e.CompositeExtract(halves, half)});
            value = e.BitFieldExtract(bits, e.Imm32(0u), e.Imm32(16u), is_signed);
        }
    } else if (operand.field == OperandField::SdwaMarker || operand.field == OperandField::DppMarker) {
        // Sub-dword and data-parallel sources are not translated: the shader would compute with 0, so the
        // translation fails like one with a missing opcode.
        LOG_ERROR("Render.Recompiler", "{}",
                  operand.field == OperandField::SdwaMarker ? "unhandled SDWA" : "unhandled DPP");
        // The flag is the only sign of the failure that outlives this call: the caller gets an
        // ordinary value back and cannot tell it from a real 0.
        info.translation_failed = true;
        if constexpr (is_float)
            value = e.Imm32(0.0f);
        else
            value = e.Imm32(0u);
    } else {
        value = ConstantValue<T>(e, operand);
    }
    return ApplyInputModifiers(e, operand, value);
}

// Reads 64 bits as U64 or F64. A register operand names the low dword, and the high dword comes
// from the next register. VCC and EXEC are named by their low field; a high field falls through to
// Constant64, which has no entry for it, and stops.
template <typename T>
T Translator::GetSrc64(const InstOperand& operand) {
    constexpr bool is_float = std::is_same_v<T, IR::F64>;
    static_assert(is_float || std::is_same_v<T, IR::U64>);
    IR::IREmitter& e = ir();
    // Joins two dwords, the low one first: lo = 0 and hi = 0x3FF00000 pack to the double 1.0.
    const auto pack = [&](const IR::U32& lo, const IR::U32& hi) -> T {
        const IR::Value pair = e.CompositeConstruct(lo, hi);
        if constexpr (is_float)
            return e.PackDouble2x32(pair);
        else
            return e.PackUint2x32(pair);
    };
    T value;
    switch (operand.field) {
    case OperandField::Sgpr: {
        const IR::ScalarReg reg{operand.code};
        const IR::U32 lo = e.GetScalarReg(reg);
        value = pack(lo, e.GetScalarReg(reg + 1));
        break;
    }
    case OperandField::Vgpr: {
        const IR::VectorReg reg{operand.code};
        const IR::U32 lo = e.GetVectorReg(reg);
        value = pack(lo, e.GetVectorReg(reg + 1));
        break;
    }
    case OperandField::VccLo: {
        const IR::U32 lo = e.GetVccLo();
        value = pack(lo, e.GetVccHi());
        break;
    }
    case OperandField::ExecLo:
        if constexpr (is_float)
            UNREACHABLE();
        else
            value = e.Ballot(e.GetExec());
        break;
    default: {
        // The read type is passed along because it decides in which dword a literal lands.
        const std::optional<uint64_t> bits = Constant64(operand, is_float);
        if (!bits)
            UNREACHABLE_MSG("Unexpected operand: {}", FieldNumber(operand));
        if constexpr (is_float)
            value = e.Imm64(std::bit_cast<double>(*bits));
        else
            value = e.Imm64(*bits);
        break;
    }
    }
    if constexpr (is_float) {
        if (operand.abs)
            value = IR::F64{e.FPAbs(value)};
        if (operand.neg)
            value = IR::F64{e.FPNeg(value)};
    } else if (operand.abs || operand.neg) {
        // The sign bit of a 64-bit value lives in its high dword.
        const IR::Value halves = e.UnpackUint2x32(value);
        // Only this dword is edited, and the low one is put back unchanged: a high dword of
        // 0xBFF00000 with abs becomes 0x3FF00000.
        IR::U32 hi{e.CompositeExtract(halves, 1)};
        if (operand.abs)
            hi = IR::U32{e.BitwiseAnd(hi, e.Imm32(0x7FFFFFFFu))};
        if (operand.neg)
            hi = IR::U32{e.BitwiseXor(hi, e.Imm32(0x80000000u))};
        value = e.PackUint2x32(e.CompositeConstruct(e.CompositeExtract(halves, 0), hi));
    }
    return value;
}

// Reads both 16-bit values of a packed operand. op_sel picks the half that feeds the first result
// and op_sel_hi the half that feeds the second. With 0x00020001, op_sel clear and op_sel_hi set
// give {1, 2}, the reverse gives {2, 1}, and both clear give {1, 1}.
template <typename T, bool is_signed>
std::pair<T, T> Translator::GetSrcPk(const InstOperand& operand) {
    constexpr bool is_float = std::is_same_v<T, IR::F32>;
    static_assert(is_float || std::is_same_v<T, IR::U32>);
    IR::IREmitter& e = ir();
    const size_t first_half = operand.op_sel ? 1 : 0;
    const size_t second_half = operand.op_sel_hi ? 1 : 0;
    T first;
    T second;
    if (IsRegisterOrVccLo(operand)) {
        const IR::U32 raw = ReadRegister32(e, operand);
        if constexpr (is_float) {
            const IR::Value halves = e.Unpack2x16(NumberFormat::Float, raw);
            first = IR::F32{e.CompositeExtract(halves, first_half)};
            second = IR::F32{e.CompositeExtract(halves, second_half)};
        } else {
            const IR::Value halves = e.Unpack2x16(NumberFormat::Uint, raw);
            // The halves are F32-typed carriers of integer bits, as in GetSrc16. Each is widened
            // to 32 bits with the wanted extension, so that later integer operations see the right
            // sign.
            const auto widen = [&](size_t half) {
                const IR::U32 bits = e.BitCast<IR::U32>(IR::F32{e.CompositeExtract(halves, half)});
                return e.BitFieldExtract(bits, e.Imm32(0u), e.Imm32(16u), is_signed);
            };
            first = widen(first_half);
            second = widen(second_half);
        }
    } else {
        const std::optional<uint32_t> bits = Constant32(operand);
        if (!bits)
            UNREACHABLE_MSG("Unexpected operand: {}", FieldNumber(operand));
        // A constant fills the low half only: a selected high half reads 0.
        const auto half_value = [&](bool high) -> T {
            if constexpr (is_float)
                return high ? ir().Imm32(0.0f) : FloatBits(*bits);
            else
                return ir().Imm32(high ? 0u : *bits);
        };
        first = half_value(operand.op_sel);
        second = half_value(operand.op_sel_hi);
    }
    // The flags belong to the results, not to the halves of the register: neg acts on the first
    // result whichever half op_sel chose, and neg_hi on the second. Integers are negated
    // arithmetically here, unlike the sign-bit flip in ApplyInputModifiers.
    if constexpr (is_float) {
        if (operand.neg)
            first = IR::F32{e.FPNeg(first)};
        if (operand.neg_hi)
            second = IR::F32{e.FPNeg(second)};
    } else {
        if (operand.neg)
            first = IR::U32{e.INeg(first)};
        if (operand.neg_hi)
            second = IR::U32{e.INeg(second)};
    }
    return {first, second};
}

// Reads a source that is either a full or a half float and returns F32 in both cases. op_sel_hi
// chooses the width here, not a half as in GetSrcPk: when it is clear the whole dword is one
// float, and when it is set op_sel picks the half to widen. Constants are taken at 32 bits
// whatever the selectors say.
IR::F32 Translator::GetSrcMix(const InstOperand& operand) {
    IR::IREmitter& e = ir();
    IR::F32 value;
    switch (operand.field) {
    case OperandField::Sgpr:
    case OperandField::Vgpr:
    case OperandField::VccLo:
        if (operand.op_sel_hi) {
            const IR::Value halves = e.Unpack2x16(NumberFormat::Float, ReadRegister32(e, operand));
            value = IR::F32{e.CompositeExtract(halves, operand.op_sel ? 1 : 0)};
        } else if (operand.field == OperandField::VccLo) {
            value = e.BitCast<IR::F32>(e.GetVccLo());
        } else if (operand.field == OperandField::Sgpr) {
            value = e.GetScalarReg<IR::F32>(IR::ScalarReg{operand.code});
        } else {
            value = e.GetVectorReg<IR::F32>(IR::VectorReg{operand.code});
        }
        break;
    case OperandField::VccHi:
    case OperandField::M0:
    case OperandField::Scc:
        UNREACHABLE();
    default: {
        const std::optional<uint32_t> bits = Constant32(operand);
        if (!bits)
            UNREACHABLE_MSG("Unexpected operand: {}", FieldNumber(operand));
        value = FloatBits(*bits);
        break;
    }
    }
    // The mix operations carry the absolute-value flag in the neg_hi bits.
    if (operand.neg_hi)
        value = IR::F32{e.FPAbs(value)};
    // Comes after the absolute value, so both flags together give -|x|.
    if (operand.neg)
        value = IR::F32{e.FPNeg(value)};
    return value;
}

// Stores a 32-bit result. The output modifiers are emitted only for an F32-typed value; a U32 is
// stored as it is, so SetDstPk can pass a packed dword through unchanged.
void Translator::SetDst(const InstOperand& operand, const IR::U32F32& value) {
    IR::IREmitter& e = ir();
    IR::U32F32 result = value;
    if (value.Type() == IR::Type::F32) {
        // A multiplier of 0.0 means that there is none. The multiplication has to precede the
        // clamp: 0.75 with multiplier 2 and clamp is stored as 1.0, while the other order would
        // store 1.5.
        if (operand.multiplier != 0.0f)
            result = IR::F32{e.FPMul(IR::F32{result}, e.Imm32(operand.multiplier))};
        if (operand.clamp)
            result = IR::F32{e.FPSaturate(IR::F32{result})};
    }
    // Captures result by reference and runs after the modifiers. VCC and M0 are written as U32, so
    // a float result goes there by its bits, while the general registers take either type.
    const auto as_u32 = [&] {
        return result.Type() == IR::Type::F32 ? e.BitCast<IR::U32>(IR::F32{result}) : IR::U32{result};
    };
    switch (operand.field) {
    case OperandField::Sgpr:
        e.SetScalarReg(IR::ScalarReg{operand.code}, result);
        break;
    case OperandField::Vgpr:
        e.SetVectorReg(IR::VectorReg{operand.code}, result);
        break;
    case OperandField::VccLo:
        e.SetVccLo(as_u32());
        break;
    case OperandField::VccHi:
        e.SetVccHi(as_u32());
        break;
    case OperandField::M0:
        e.SetM0(as_u32());
        break;
    default:
        UNREACHABLE_MSG("Unknown field {}", FieldNumber(operand));
    }
}

// Stores a 64-bit result as two dwords, the high one in the register after the one named. The
// modifiers follow the rules of SetDst, in double precision and for F64 only.
void Translator::SetDst64(const InstOperand& operand, const IR::U64F64& value) {
    IR::IREmitter& e = ir();
    IR::U64F64 result = value;
    const bool is_float = value.Type() == IR::Type::F64;
    if (is_float) {
        if (operand.multiplier != 0.0f)
            result = IR::F64{e.FPMul(IR::F64{result}, e.Imm64(static_cast<double>(operand.multiplier)))};
        if (operand.clamp)
            result = IR::F64{e.FPSaturate(IR::F64{result})};
    }
    // EXEC is not written as two dwords: the mask is turned back into this lane's condition, the
    // reverse of the ballot in GetSrc64. A double is first reinterpreted as its 64 bits. The
    // return keeps this field out of the switch below, which has no case for it.
    if (operand.field == OperandField::ExecLo) {
        const IR::U64 mask = is_float ? e.PackUint2x32(e.UnpackDouble2x32(IR::F64{result})) : IR::U64{result};
        e.SetExec(e.InverseBallot(mask));
        return;
    }
    const IR::Value halves = is_float ? e.UnpackDouble2x32(IR::F64{result}) : e.UnpackUint2x32(IR::U64{result});
    const IR::U32 lo{e.CompositeExtract(halves, 0)};
    const IR::U32 hi{e.CompositeExtract(halves, 1)};
    switch (operand.field) {
    case OperandField::Sgpr: {
        const IR::ScalarReg reg{operand.code};
        e.SetScalarReg(reg + 1, hi);
        e.SetScalarReg(reg, lo);
        break;
    }
    case OperandField::Vgpr: {
        const IR::VectorReg reg{operand.code};
        e.SetVectorReg(reg + 1, hi);
        e.SetVectorReg(reg, lo);
        break;
    }
    case OperandField::VccLo:
        e.SetVccLo(lo);
        e.SetVccHi(hi);
        break;
    default:
        UNREACHABLE_MSG("Unexpected operand: {}", FieldNumber(operand));
    }
}

// Writes one half of a register and keeps the other, so the old register value is read first.
// Storing 0x1234 with op_sel into a register that holds 0xAAAABBBB leaves 0x1234BBBB; without
// op_sel it leaves 0xAAAA1234.
template <bool is_signed>
void Translator::SetDst16(const InstOperand& operand, const IR::U32F32& value) {
    IR::IREmitter& e = ir();
    IR::U32 narrow;
    if (value.Type() == IR::Type::F32) {
        IR::F32 result{value};
        // The modifiers run in single precision before the narrowing, so the clamp sees the
        // multiplied value and the conversion to a half float comes last.
        if (operand.multiplier != 0.0f)
            result = IR::F32{e.FPMul(result, e.Imm32(operand.multiplier))};
        if (operand.clamp)
            result = IR::F32{e.FPSaturate(result)};
        const IR::F16 half{e.FPConvert(16, result)};
        // The half float is widened as bits, not as a number: 1.0 becomes 0x00003C00, ready for
        // the insert.
        narrow = IR::U32{e.UConvert(32, e.BitCast<IR::U16>(half))};
    } else if (value.Type() == IR::Type::U32) {
        narrow = IR::U32{value};
        // Without the clamp the insert drops the upper bits, and 0x12345 is stored as 0x2345. With
        // it the value saturates, to 0xFFFF when unsigned and to 0x7FFF when signed.
        if (operand.clamp) {
            if constexpr (is_signed)
                narrow = e.SClamp(narrow, e.Imm32(-0x8000), e.Imm32(0x7FFF));
            else
                narrow = e.UMin(narrow, e.Imm32(0xFFFFu));
        }
    } else {
        UNREACHABLE();
    }
    const IR::U32 offset = e.Imm32(operand.op_sel ? 16u : 0u);
    switch (operand.field) {
    case OperandField::Vgpr: {
        const IR::VectorReg reg{operand.code};
        const IR::U32 old = e.GetVectorReg(reg);
        e.SetVectorReg(reg, IR::U32{e.BitFieldInsert(old, narrow, offset, e.Imm32(16u))});
        break;
    }
    case OperandField::Sgpr: {
        const IR::ScalarReg reg{operand.code};
        const IR::U32 old = e.GetScalarReg(reg);
        e.SetScalarReg(reg, IR::U32{e.BitFieldInsert(old, narrow, offset, e.Imm32(16u))});
        break;
    }
    default:
        UNREACHABLE_MSG("Unexpected operand: {}", FieldNumber(operand));
    }
}

// Packs the first value into the low half and the second into the high half, then stores the dword
// through SetDst. The clamp has to happen here, half by half, because SetDst sees a U32 and
// applies no modifiers to it.
template <typename T, bool is_signed>
void Translator::SetDstPk(const InstOperand& operand, const std::pair<T, T>& value) {
    constexpr bool is_float = std::is_same_v<T, IR::F32>;
    static_assert(is_float || std::is_same_v<T, IR::U32>);
    IR::IREmitter& e = ir();
    T first = value.first;
    T second = value.second;
    IR::U32 packed;
    if constexpr (is_float) {
        if (operand.clamp) {
            first = IR::F32{e.FPSaturate(first)};
            second = IR::F32{e.FPSaturate(second)};
        }
        packed = e.Pack2x16(NumberFormat::Float, e.CompositeConstruct(first, second));
    } else {
        if (operand.clamp) {
            // Runs on the full 32-bit values, before the mask cuts them: a signed 40000 becomes
            // 32767, while the mask alone would leave 0x9C40, which reads back as -25536.
            const auto clamp = [&](const IR::U32& half) {
                if constexpr (is_signed)
                    return e.SClamp(half, e.Imm32(-0x8000), e.Imm32(0x7FFF));
                else
                    return e.UMin(half, e.Imm32(0xFFFFu));
            };
            first = clamp(first);
            second = clamp(second);
        }
        // Each half keeps its own 16 bits: a carry or a negative value must not reach the other half.
        first = IR::U32{e.BitwiseAnd(first, e.Imm32(0xFFFFu))};
        second = IR::U32{e.BitwiseAnd(second, e.Imm32(0xFFFFu))};
        // The Uint pack takes its halves as F32-typed carriers, hence the bit casts. First = -1
        // and second = 2 pack to 0x0002FFFF.
        packed = e.Pack2x16(NumberFormat::Uint,
                            e.CompositeConstruct(e.BitCast<IR::F32>(first), e.BitCast<IR::F32>(second)));
    }
    SetDst(operand, packed);
}

// The template bodies live in this source file, so each combination of type and sign that another
// source uses must be listed here; a missing one shows up as a link error.
template IR::U32 Translator::GetSrc<IR::U32>(const InstOperand&);
template IR::F32 Translator::GetSrc<IR::F32>(const InstOperand&);
template IR::U32 Translator::GetSrc16<IR::U32, false>(const InstOperand&);
template IR::U32 Translator::GetSrc16<IR::U32, true>(const InstOperand&);
template IR::F32 Translator::GetSrc16<IR::F32, false>(const InstOperand&);
template IR::U64 Translator::GetSrc64<IR::U64>(const InstOperand&);
template IR::F64 Translator::GetSrc64<IR::F64>(const InstOperand&);
template std::pair<IR::U32, IR::U32> Translator::GetSrcPk<IR::U32, false>(const InstOperand&);
template std::pair<IR::U32, IR::U32> Translator::GetSrcPk<IR::U32, true>(const InstOperand&);
template std::pair<IR::F32, IR::F32> Translator::GetSrcPk<IR::F32, false>(const InstOperand&);
template void Translator::SetDst16<false>(const InstOperand&, const IR::U32F32&);
template void Translator::SetDst16<true>(const InstOperand&, const IR::U32F32&);
template void Translator::SetDstPk<IR::U32, false>(const InstOperand&, const std::pair<IR::U32, IR::U32>&);
template void Translator::SetDstPk<IR::U32, true>(const InstOperand&, const std::pair<IR::U32, IR::U32>&);
template void Translator::SetDstPk<IR::F32, false>(const InstOperand&, const std::pair<IR::F32, IR::F32>&);

}  // namespace Shader::Gcn
