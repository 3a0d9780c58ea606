// Patch and tessellation-factor writes at a computed index. The target of a write must be a variable or element
// fixed at compile time, so each possible target gets its own store under a selection on the index.
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {
namespace {

// Stores value through `pointer` in a block of its own that runs when index equals target; the code continues in
// the merge block, which becomes the current label.
template <typename Pointer>
void StoreIfIndex(EmitContext& ctx, Id index, uint32_t target, Pointer pointer, Id value) {
    const Id condition = ctx.OpIEqual(ctx.bool_types[1], index, ctx.Constant(ctx.u32_types[1], target));
    const Id store = ctx.OpLabel();
    const Id merge = ctx.OpLabel();
    ctx.OpSelectionMerge(merge, spv::SelectionControlMask::MaskNone);
    ctx.OpBranchConditional(condition, store, merge);
    ctx.current_label = ctx.AddLabel(store);
    ctx.OpStore(pointer(), value);
    ctx.OpBranch(merge);
    ctx.current_label = ctx.AddLabel(merge);
}

}  // namespace

// Dword i of the generic patch area is component i % 4 of patch variable i / 4; only the variables that the
// shader declares (its patch mask) can be targets. The bound is the tessellation pass's limit on the index; the
// patch mask already confines the targets, so it is not needed here.
void EmitSetPatchDynamic(EmitContext& ctx, Id index, uint32_t /*bound*/, Id value) {
    for (uint32_t i = 0; i < 4 * ctx.patch_vars.size(); ++i) {
        if ((ctx.info.patch_mask >> (i / 4) & 1) == 0)
            continue;
        StoreIfIndex(ctx, index, i, [&] {
            return ctx.OpAccessChain(ctx.output_f32, ctx.patch_vars[i / 4], ctx.Constant(ctx.u32_types[1], i % 4));
        }, value);
    }
}

// Factor indexes run over the domain's outer levels, then its inner levels: isolines have two outer and no inner,
// triangles three and one, quads four and two.
void EmitSetTessFactorDynamic(EmitContext& ctx, Id index, Id value) {
    const uint32_t domain = ctx.runtime_info.hs_info.tess_domain;
    const uint32_t outer = domain == 0 ? 2 : domain == 1 ? 3 : 4;
    const uint32_t inner = domain == 0 ? 0 : domain == 1 ? 1 : 2;
    for (uint32_t i = 0; i < outer + inner; ++i) {
        const Id levels = i < outer ? ctx.tess_level_outer : ctx.tess_level_inner;
        const uint32_t element = i < outer ? i : i - outer;
        StoreIfIndex(ctx, index, i, [&] {
            return ctx.OpAccessChain(ctx.output_f32, levels, ctx.Constant(ctx.u32_types[1], element));
        }, value);
    }
}

}  // namespace Shader::Backend::SPIRV
