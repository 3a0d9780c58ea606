/*
 * Adds small offsets to register numbers and attributes under a range check, and emits the IR that
 * turns a loaded value into the float a shader reads. The three operators share CheckedSum and
 * differ only in their upper bound. ApplyReadNumberConversionVec4 runs each component through
 * ApplyReadNumberConversion, which hands sRGB values to ApplyGammaToLinear.
 */
#include "shader_recompiler/frontend/translate/value_helpers.h"

#include <bit>

#include "common/assert.h"

namespace Shader::IR {
namespace {

uint32_t CheckedSum(uint64_t base, int offset, int64_t top) {
    // Adding in signed 64 bits lets a negative offset produce a negative sum for the check below
    // instead of wrapping.
    const int64_t sum = static_cast<int64_t>(static_cast<int32_t>(base)) + offset;
    if (sum > top)
        UNREACHABLE_MSG("Overflow on register arithmetic");
    if (sum < 0)
        UNREACHABLE_MSG("Underflow on register arithmetic");
    return static_cast<uint32_t>(sum);
}

F32 FloatBits(uint32_t bits) {
    return F32{Value{std::bit_cast<float>(bits)}};
}

}  // namespace

ScalarReg operator+(ScalarReg reg, int offset) {
    return ScalarReg{CheckedSum(static_cast<uint32_t>(reg), offset, kNumScalarRegs - 1)};
}

VectorReg operator+(VectorReg reg, int offset) {
    return VectorReg{CheckedSum(static_cast<uint32_t>(reg), offset, kNumVectorRegs - 1)};
}

Attribute operator+(Attribute attribute, int offset) {
    return Attribute{CheckedSum(static_cast<uint64_t>(attribute), offset, static_cast<int64_t>(Attribute::Param31))};
}

F32 ApplyReadNumberConversion(IREmitter& ir, const F32& value, AmdGpu::NumberConversion conversion) {
    using AmdGpu::NumberConversion;
    switch (conversion) {
    case NumberConversion::NoConversion:
        return value;
    case NumberConversion::UintToFloat:
        return F32{ir.ConvertUToF(32, 32, ir.BitCast<U32>(value))};
    case NumberConversion::SintToFloat:
        return F32{ir.ConvertSToF(32, 32, ir.BitCast<U32>(value))};
    case NumberConversion::UnormToSignedRange:
        // 0 maps to -1 and 1 to 1, so 0.25 gives -0.5.
        return F32{ir.FPSub(ir.FPMul(value, ir.Imm32(2.0f)), ir.Imm32(1.0f))};
    case NumberConversion::Snorm8NonZero:
    case NumberConversion::Snorm16NonZero: {
        // (2n + 1) / scale has no zero and reaches both ends: for a signed byte, 0 gives 1/255,
        // 127 gives 1 and -128 gives -1.
        const float scale = conversion == NumberConversion::Snorm8NonZero ? 255.0f : 65535.0f;
        const U32 bits = ir.BitCast<U32>(value);
        const U32 odd = U32{ir.IAdd(ir.IMul(bits, ir.Imm32(2u)), ir.Imm32(1u))};
        return F32{ir.FPDiv(ir.ConvertSToF(32, 32, odd), ir.Imm32(scale))};
    }
    case NumberConversion::Unorm32ToFloat:
        return F32{ir.FPDiv(ir.ConvertUToF(32, 32, ir.BitCast<U32>(value)), ir.Imm32(4294967296.0f))};
    case NumberConversion::SrgbToLinear:
        return ApplyGammaToLinear(ir, value);
    }
    UNREACHABLE();
}

Value ApplyReadNumberConversionVec4(IREmitter& ir, const Value& value, AmdGpu::NumberConversion conversion) {
    if (conversion == AmdGpu::NumberConversion::NoConversion)
        return value;
    std::array<Value, 4> components;
    for (size_t i = 0; i < components.size(); ++i) {
        const F32 component{ir.CompositeExtract(value, i)};
        components[i] = ApplyReadNumberConversion(ir, component, conversion);
    }
    return ir.CompositeConstruct(components[0], components[1], components[2], components[3]);
}

F32 ApplyGammaToLinear(IREmitter& ir, const F32& value) {
    // Both segments are emitted and the select keeps one, so there is no branch. The curve is ((v
    // + 0.055) / 1.055) ^ 2.4 and the line v / 12.92, with the divisions written as
    // multiplications by reciprocals.
    const F32 shifted = F32{ir.FPMul(ir.FPAdd(value, FloatBits(0x3D6147AE)), FloatBits(0x3F72A76F))};
    const F32 curve = ir.FPPow(shifted, FloatBits(0x4019999A));
    const F32 linear = F32{ir.FPMul(value, FloatBits(0x3D9E8391))};
    const U1 above = ir.FPGreaterThan(value, FloatBits(0x3D25AEE6));
    return F32{ir.Select(above, curve, linear)};
}

}  // namespace Shader::IR
