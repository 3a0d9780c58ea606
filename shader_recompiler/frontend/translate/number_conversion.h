// The number conversions between a guest surface format and the float a shader computes with: the conversion a
// format needs on load, and the IR that prepares an exported colour for a render target that needs one.
#pragma once

#include <cstdint>

#include "shader_recompiler/frontend/translate/value_helpers.h"

namespace AmdGpu {

// The conversion applied on load for a number format and data format.
NumberConversion MapNumberConversion(NumberFormat number_format, uint32_t data_format);

}  // namespace AmdGpu

namespace Shader::IR {

// The F32-typed bit pattern that stores `value` through a target with `conversion`, the inverse of
// ApplyReadNumberConversion; sRGB targets need no conversion here and stop.
F32 ApplyWriteNumberConversion(IREmitter& ir, const F32& value, AmdGpu::NumberConversion conversion);

}  // namespace Shader::IR
