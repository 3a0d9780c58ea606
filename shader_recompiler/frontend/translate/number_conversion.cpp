/*
 * Picks the conversion a guest number format needs and emits the IR for the store direction.
 * MapNumberConversion is a pure lookup on the format pair, and ApplyWriteNumberConversion switches
 * on the same enumeration. For integer targets the emitted code ends in a bit cast, so the
 * returned F32 is then a carrier of integer bits and must not go through more float arithmetic.
 */
#include "shader_recompiler/frontend/translate/number_conversion.h"

#include "common/assert.h"

namespace AmdGpu {

NumberConversion MapNumberConversion(NumberFormat number_format, uint32_t data_format) {
    switch (number_format) {
    case NumberFormat::Unorm:
        switch (data_format) {
        case 4:  // the formats of 32-bit components
        case 11:
        case 13:
        case 14:
            return NumberConversion::Unorm32ToFloat;
        default:
            return NumberConversion::NoConversion;
        }
    case NumberFormat::Uscaled:
        return NumberConversion::UintToFloat;
    case NumberFormat::Sscaled:
        return NumberConversion::SintToFloat;
    case NumberFormat::SnormNz:
        switch (data_format) {
        case 1:  // 8-bit components
        case 3:
        case 10:
            return NumberConversion::Snorm8NonZero;
        case 2:  // 16-bit components
        case 5:
        case 12:
            return NumberConversion::Snorm16NonZero;
        // The non-zero signed format has a scale for 8-bit and 16-bit components only; another
        // layout stops here instead of continuing with a wrong scale.
        default:
            UNREACHABLE_MSG("data_fmt = {}", data_format);
        }
    case NumberFormat::Srgb:
        return data_format == 40 ? NumberConversion::SrgbToLinear : NumberConversion::NoConversion;
    case NumberFormat::Ubnorm:
        return NumberConversion::UnormToSignedRange;
    default:
        return NumberConversion::NoConversion;
    }
}

}  // namespace AmdGpu

namespace Shader::IR {

F32 ApplyWriteNumberConversion(IREmitter& ir, const F32& value, AmdGpu::NumberConversion conversion) {
    using AmdGpu::NumberConversion;
    switch (conversion) {
    case NumberConversion::NoConversion:
        return value;
    case NumberConversion::UintToFloat:
        return ir.BitCast<F32>(U32{ir.ConvertFToU(32, value)});
    case NumberConversion::SintToFloat:
        return ir.BitCast<F32>(U32{ir.ConvertFToS(32, value)});
    case NumberConversion::UnormToSignedRange:
        // Maps [-1, 1] back to the stored [0, 1]: -1 gives 0, 0 gives 0.5 and 1 gives 1.
        return F32{ir.FPMul(ir.FPAdd(value, ir.Imm32(1.0f)), ir.Imm32(0.5f))};
    case NumberConversion::Snorm8NonZero:
    case NumberConversion::Snorm16NonZero: {
        // i = (x * scale - 1) / 2 undoes the load's (2i + 1) / scale.
        const float scale = conversion == NumberConversion::Snorm8NonZero ? 255.0f : 65535.0f;
        // The clamp bounds the integer: for 8 bits 1.0 gives (255 - 1) / 2 = 127 and -1.0 gives
        // (-255 - 1) / 2 = -128, the two ends of a signed byte.
        const F32 clamped{ir.FPClamp(value, ir.Imm32(-1.0f), ir.Imm32(1.0f))};
        const F32 scaled{ir.FPMul(ir.FPSub(ir.FPMul(clamped, ir.Imm32(scale)), ir.Imm32(1.0f)), ir.Imm32(0.5f))};
        return ir.BitCast<F32>(U32{ir.ConvertFToS(32, scaled)});
    }
    case NumberConversion::Unorm32ToFloat: {
        // 1.0 scales to 2^32, which no u32 holds: the full value is selected instead of an undefined conversion.
        const F32 clamped{ir.FPClamp(value, ir.Imm32(0.0f), ir.Imm32(1.0f))};
        // 0.5 gives 2^31 = 0x80000000. The largest float below 1 is 1 - 2^-24 and gives 2^32 -
        // 256, which still fits, so 1.0 is the one clamped value that needs the select.
        const U32 converted{ir.ConvertFToU(32, F32{ir.FPMul(clamped, ir.Imm32(4294967296.0f))})};
        const U32 result{ir.Select(ir.FPGreaterThanEqual(clamped, ir.Imm32(1.0f)), ir.Imm32(0xFFFFFFFFu), converted)};
        return ir.BitCast<F32>(result);
    }
    default:
        UNREACHABLE();
    }
}

}  // namespace Shader::IR
