// Cross-lane operations on the Vulkan subgroup. Read-lane chains and the wave64 ballot semantics have been
// resolved by the passes, so each operation maps to one group instruction.
#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

namespace {

Id U32(EmitContext& ctx) {
    return ctx.u32_types[1];
}

// The u64 lane mask as the 4 x u32 ballot the group instructions take; lanes 64 and up are empty.
Id BallotVector(EmitContext& ctx, Id mask) {
    const Id words = ctx.OpBitcast(ctx.u32_types[2], mask);
    return ctx.OpCompositeConstruct(ctx.u32_types[4], ctx.OpCompositeExtract(U32(ctx), words, 0u),
                                    ctx.OpCompositeExtract(U32(ctx), words, 1u), ctx.const_u32_zero,
                                    ctx.const_u32_zero);
}

}  // namespace

Id SubgroupScope(EmitContext& ctx) {
    return ctx.Constant(U32(ctx), static_cast<uint32_t>(spv::Scope::Subgroup));
}

Id EmitLaneId(EmitContext& ctx) {
    ASSERT_MSG(ctx.subgroup_local_invocation_id.value != 0, "Lane id used without its built-in");
    return ctx.OpLoad(U32(ctx), ctx.subgroup_local_invocation_id);
}

Id EmitWarpId(EmitContext&) {
    UNREACHABLE();
}

Id EmitQuadBroadcast(EmitContext& ctx, Id value, Id index) {
    return ctx.OpGroupNonUniformQuadBroadcast(U32(ctx), SubgroupScope(ctx), value, index);
}

Id EmitReadFirstLane(EmitContext& ctx, Id value) {
    return ctx.OpGroupNonUniformBroadcastFirst(U32(ctx), SubgroupScope(ctx), value);
}

Id EmitShuffle(EmitContext& ctx, Id value, Id lane) {
    return ctx.OpGroupNonUniformShuffle(U32(ctx), SubgroupScope(ctx), value, lane);
}

Id EmitShuffleXor(EmitContext& ctx, Id value, Id mask) {
    return ctx.OpGroupNonUniformShuffleXor(U32(ctx), SubgroupScope(ctx), value, mask);
}

Id EmitReadLane(EmitContext& ctx, Id value, Id lane) {
    return ctx.OpGroupNonUniformBroadcast(U32(ctx), SubgroupScope(ctx), value, lane);
}

// The written lane takes the new value, every other lane keeps its own.
Id EmitWriteLane(EmitContext& ctx, Id old_value, Id value, uint32_t lane) {
    const Id is_lane = ctx.OpIEqual(ctx.bool_types[1], EmitLaneId(ctx), ctx.Constant(U32(ctx), lane));
    return ctx.OpSelect(U32(ctx), is_lane, value, old_value);
}

Id EmitBallot(EmitContext& ctx, Id bit) {
    const Id ballot = ctx.OpGroupNonUniformBallot(ctx.u32_types[4], SubgroupScope(ctx), bit);
    return ctx.OpBitcast(ctx.u64_type, ctx.OpVectorShuffle(ctx.u32_types[2], ballot, ballot, 0u, 1u));
}

Id EmitBallotFindLsb(EmitContext& ctx, Id mask) {
    return ctx.OpGroupNonUniformBallotFindLSB(U32(ctx), SubgroupScope(ctx), BallotVector(ctx, mask));
}

Id EmitInverseBallot(EmitContext& ctx, Id mask) {
    return ctx.OpGroupNonUniformInverseBallot(ctx.bool_types[1], SubgroupScope(ctx), BallotVector(ctx, mask));
}

Id EmitGroupAny(EmitContext& ctx, Id bit) {
    // The vote instructions have a capability of their own, which no usage flag of the shader stands for.
    ctx.AddCapability(spv::Capability::GroupNonUniformVote);
    return ctx.OpGroupNonUniformAny(ctx.bool_types[1], SubgroupScope(ctx), bit);
}

}  // namespace Shader::Backend::SPIRV
