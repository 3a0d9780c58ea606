#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

void EmitPrologue(EmitContext& ctx) {
    if (ctx.l_stage == SwStage::Compute && ctx.info.attribute_loads[static_cast<size_t>(IR::Attribute::WorkgroupIndex)]) {
        ctx.DefineWorkgroupIndex();
    }
    ctx.DefineBufferProperties();
}

void EmitEpilogue(EmitContext&) {}

// Undefined values of every width the IR creates, 64-bit virtual registers included.
Id EmitUndefU1(EmitContext& ctx) {
    return ctx.OpUndef(ctx.bool_types[1]);
}
Id EmitUndefU8(EmitContext& ctx) {
    return ctx.OpUndef(ctx.u8_type);
}
Id EmitUndefU16(EmitContext& ctx) {
    return ctx.OpUndef(ctx.u16_type);
}
Id EmitUndefU32(EmitContext& ctx) {
    return ctx.OpUndef(ctx.u32_types[1]);
}
Id EmitUndefU32x2(EmitContext& ctx) {
    return ctx.OpUndef(ctx.u32_types[2]);
}
Id EmitUndefU32x3(EmitContext& ctx) {
    return ctx.OpUndef(ctx.u32_types[3]);
}
Id EmitUndefU32x4(EmitContext& ctx) {
    return ctx.OpUndef(ctx.u32_types[4]);
}
Id EmitUndefF32(EmitContext& ctx) {
    return ctx.OpUndef(ctx.f32_types[1]);
}
Id EmitUndefU64(EmitContext& ctx) {
    return ctx.OpUndef(ctx.u64_type);
}

}  // namespace Shader::Backend::SPIRV
