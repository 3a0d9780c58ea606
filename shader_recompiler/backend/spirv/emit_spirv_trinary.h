// The three-operand minimum, maximum and median: one AMD instruction where the device has the trinary set,
// otherwise two-operand steps in a fixed order.
#pragma once

#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

using TrinaryOp = Id (Sirit::Module::*)(Id, Id, Id, Id);
using BinaryOp = Id (Sirit::Module::*)(Id, Id, Id);

// op(a, op(b, c)).
inline Id Trinary(EmitContext& ctx, Id type, TrinaryOp amd, BinaryOp op, Id a, Id b, Id c) {
    if (ctx.profile.supports_trinary_minmax) {
        return (ctx.*amd)(type, a, b, c);
    }
    const Id inner = (ctx.*op)(type, b, c);
    return (ctx.*op)(type, a, inner);
}

// max(min(a, b), min(max(a, b), c)).
inline Id Median(EmitContext& ctx, Id type, TrinaryOp amd, BinaryOp min, BinaryOp max, Id a, Id b, Id c) {
    if (ctx.profile.supports_trinary_minmax) {
        return (ctx.*amd)(type, a, b, c);
    }
    const Id high = (ctx.*min)(type, (ctx.*max)(type, a, b), c);
    const Id low = (ctx.*min)(type, a, b);
    return (ctx.*max)(type, low, high);
}

}  // namespace Shader::Backend::SPIRV
