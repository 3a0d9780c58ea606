#include <algorithm>
#include <array>
#include <span>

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

// A discarded invocation becomes a helper and keeps running, so derivatives of its neighbours stay defined.
void EmitDiscard(EmitContext& ctx) {
    ctx.OpDemoteToHelperInvocation();
}

void EmitDiscardCond(EmitContext& ctx, Id condition) {
    const Id demote = ctx.OpLabel();
    const Id merge = ctx.OpLabel();
    ctx.OpSelectionMerge(merge, spv::SelectionControlMask::MaskNone);
    ctx.OpBranchConditional(condition, demote, merge);
    ctx.current_label = ctx.AddLabel(demote);
    ctx.OpDemoteToHelperInvocation();
    ctx.OpBranch(merge);
    ctx.current_label = ctx.AddLabel(merge);
}

void EmitEmitVertex(EmitContext& ctx) {
    ctx.OpEmitVertex();
}

void EmitEmitPrimitive(EmitContext& ctx) {
    ctx.OpEndPrimitive();
}

void EmitDebugPrint(EmitContext& ctx, IR::Inst* inst, Id format, Id arg0, Id arg1, Id arg2, Id arg3) {
    const std::array<Id, 4> args{arg0, arg1, arg2, arg3};
    const size_t count = std::min<size_t>(inst->Flags(), args.size());
    ctx.OpDebugPrintf(format, std::span<const Id>(args.data(), count));
}

Id EmitMemtime(EmitContext& ctx) {
    if (!ctx.profile.supports_shader_clock) {
        return ctx.const_u64_one;
    }
    return ctx.OpReadClockKHR(ctx.u64_type, ctx.Constant(ctx.u32_types[1], static_cast<uint32_t>(spv::Scope::Subgroup)));
}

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
