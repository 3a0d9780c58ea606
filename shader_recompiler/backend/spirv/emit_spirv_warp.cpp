#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

namespace {

Id SubgroupScope(EmitContext& ctx) {
    return ctx.Constant(ctx.u32_types[1], static_cast<uint32_t>(spv::Scope::Subgroup));
}

// The u64 lane mask widened to the four words the group instructions take; the upper 64 lanes are empty.
Id WidenMask(EmitContext& ctx, Id mask) {
    const Id u32 = ctx.u32_types[1];
    const Id words = ctx.OpBitcast(ctx.u32_types[2], mask);
    const Id low = ctx.OpCompositeExtract(u32, words, 0u);
    const Id high = ctx.OpCompositeExtract(u32, words, 1u);
    return ctx.OpCompositeConstruct(ctx.u32_types[4], low, high, ctx.const_u32_zero, ctx.const_u32_zero);
}

}  // namespace

Id EmitLaneId(EmitContext& ctx) {
    if (ctx.subgroup_local_invocation_id.value == 0) {
        // Lane operations the info collection did not flag still need the built-in.
        ctx.subgroup_local_invocation_id = ctx.DefineVariable(
            ctx.u32_types[1], spv::BuiltIn::SubgroupLocalInvocationId, spv::StorageClass::Input);
        ctx.Decorate(ctx.subgroup_local_invocation_id, spv::Decoration::Flat);
        ctx.AddCapability(spv::Capability::GroupNonUniform);
    }
    return ctx.OpLoad(ctx.u32_types[1], ctx.subgroup_local_invocation_id);
}

Id EmitWarpId(EmitContext&) {
    UNREACHABLE();
}

Id EmitQuadBroadcast(EmitContext& ctx, Id value, Id index) {
    return ctx.OpGroupNonUniformQuadBroadcast(ctx.u32_types[1], SubgroupScope(ctx), value, index);
}

Id EmitReadFirstLane(EmitContext& ctx, Id value) {
    return ctx.OpGroupNonUniformBroadcastFirst(ctx.u32_types[1], SubgroupScope(ctx), value);
}

Id EmitShuffle(EmitContext& ctx, Id value, Id lane) {
    return ctx.OpGroupNonUniformShuffle(ctx.u32_types[1], SubgroupScope(ctx), value, lane);
}

Id EmitShuffleXor(EmitContext& ctx, Id value, Id mask) {
    return ctx.OpGroupNonUniformShuffleXor(ctx.u32_types[1], SubgroupScope(ctx), value, mask);
}

Id EmitReadLane(EmitContext& ctx, Id value, Id lane) {
    return ctx.OpGroupNonUniformBroadcast(ctx.u32_types[1], SubgroupScope(ctx), value, lane);
}

// The value lands in the named lane only; every other lane keeps its old value. The lane is a value: a
// translated lane write masks its lane operand, so it is an instruction unless it folded to a constant.
Id EmitWriteLane(EmitContext& ctx, Id old_value, Id value, Id lane) {
    const Id is_lane = ctx.OpIEqual(ctx.bool_types[1], EmitLaneId(ctx), lane);
    return ctx.OpSelect(ctx.u32_types[1], is_lane, value, old_value);
}

Id EmitBallot(EmitContext& ctx, Id predicate) {
    const Id ballot = ctx.OpGroupNonUniformBallot(ctx.u32_types[4], SubgroupScope(ctx), predicate);
    return ctx.OpBitcast(ctx.u64_type, ctx.OpVectorShuffle(ctx.u32_types[2], ballot, ballot, 0u, 1u));
}

Id EmitBallotFindLsb(EmitContext& ctx, Id mask) {
    const Id scope = SubgroupScope(ctx);
    const Id words = WidenMask(ctx, mask);
    return ctx.OpGroupNonUniformBallotFindLSB(ctx.u32_types[1], scope, words);
}

Id EmitInverseBallot(EmitContext& ctx, Id mask) {
    const Id scope = SubgroupScope(ctx);
    const Id words = WidenMask(ctx, mask);
    return ctx.OpGroupNonUniformInverseBallot(ctx.bool_types[1], scope, words);
}

Id EmitGroupAny(EmitContext& ctx, Id predicate) {
    // The vote instructions have a capability of their own, which no usage flag of the shader stands for.
    ctx.AddCapability(spv::Capability::GroupNonUniformVote);
    return ctx.OpGroupNonUniformAny(ctx.bool_types[1], SubgroupScope(ctx), predicate);
}

}  // namespace Shader::Backend::SPIRV
