// Small operations on IR values and register numbers shared by the translator, the passes and the back end:
// checked register and attribute arithmetic, and the IR that turns a loaded value into the float the shader expects.
#pragma once

#include <cstdint>

#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/ir/reg.h"

namespace AmdGpu {

// The conversion applied to a value loaded through a buffer or image descriptor.
enum class NumberConversion : uint32_t {
    NoConversion = 0,
    UintToFloat = 1,
    SintToFloat = 2,
    UnormToSignedRange = 3,
    Snorm8NonZero = 4,
    Snorm16NonZero = 5,
    Unorm32ToFloat = 6,
    SrgbToLinear = 7,
};

}  // namespace AmdGpu

namespace Shader::IR {

// Sums leaving the register file (or the attribute range 0..63) stop the process: they mean a translator counter
// ran past the hardware's registers.
ScalarReg operator+(ScalarReg reg, int offset);
VectorReg operator+(VectorReg reg, int offset);
Attribute operator+(Attribute attribute, int offset);

F32 ApplyReadNumberConversion(IREmitter& ir, const F32& value, AmdGpu::NumberConversion conversion);
// Converts each of the four components; NoConversion returns the vector as it is, without IR.
Value ApplyReadNumberConversionVec4(IREmitter& ir, const Value& value, AmdGpu::NumberConversion conversion);
// sRGB decoding: the power curve above 0.04045, the linear segment elsewhere (NaN included).
F32 ApplyGammaToLinear(IREmitter& ir, const F32& value);

}  // namespace Shader::IR
