// Access to the workgroup shared area, shared by the shared-memory load/store emitters and the shared atomics.
#pragma once

#include <bit>
#include <cstdint>

#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

// One access width of the shared area: its variable and log2 of its element size.
struct SharedWidth {
    EmitContext::SharedMemory EmitContext::*memory;
    uint32_t shift;
};
inline constexpr SharedWidth kShared16{&EmitContext::shared_u16, 1};
inline constexpr SharedWidth kShared32{&EmitContext::shared_u32, 2};
inline constexpr SharedWidth kShared64{&EmitContext::shared_u64, 3};

// The element index of a byte address in the width's array; `count` receives the array's length.
Id SharedIndex(EmitContext& ctx, const SharedWidth& width, Id address, uint32_t& count);

// The pointer to element `index` of the width's array.
Id SharedPointer(EmitContext& ctx, const SharedWidth& width, Id index);

// A two-way structured selection inside the current block: `then_value` runs when `cond` holds, `else_value`
// otherwise; each returns the value of its side (or no id, with `result_type` 0 for no result). Code after it
// continues in the merge block, which becomes the current label so later phis name the right parent.
template <typename Then, typename Else>
Id EmitIfElse(EmitContext& ctx, Id cond, Id result_type, Then&& then_value, Else&& else_value) {
    const Id then_label = ctx.OpLabel();
    const Id else_label = ctx.OpLabel();
    const Id merge = ctx.OpLabel();
    ctx.OpSelectionMerge(merge, spv::SelectionControlMask::MaskNone);
    ctx.OpBranchConditional(cond, then_label, else_label);
    ctx.current_label = ctx.AddLabel(then_label);
    const Id a = then_value();
    const Id a_exit = ctx.current_label;
    ctx.OpBranch(merge);
    ctx.current_label = ctx.AddLabel(else_label);
    const Id b = else_value();
    const Id b_exit = ctx.current_label;
    ctx.OpBranch(merge);
    ctx.current_label = ctx.AddLabel(merge);
    if (result_type.value == 0) {
        return Id{};
    }
    return ctx.OpPhi(result_type, a, a_exit, b, b_exit);
}

// Runs `access` (which returns the loaded or old value, or no id) only for an index inside the array. Outside
// it a load or atomic yields `zero` and a store does nothing, as the hardware treats addresses past the shared
// area, instead of touching memory beyond the workgroup's allocation.
template <typename Access>
Id GuardedShared(EmitContext& ctx, Id index, uint32_t count, Id result_type, Id zero, Access&& access) {
    const Id in_bounds = ctx.OpULessThan(ctx.bool_types[1], index, ctx.Constant(ctx.u32_types[1], count));
    return EmitIfElse(ctx, in_bounds, result_type, access, [zero] { return zero; });
}

}  // namespace Shader::Backend::SPIRV
