// Loads and stores of the workgroup shared area through the array of the access width.
#include "shader_recompiler/backend/spirv/emit_spirv_shared_memory.h"

#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"

namespace Shader::Backend::SPIRV {

namespace {

Id U32Type(EmitContext& ctx) {
    return ctx.u32_types[1];
}

// The index is emitted in the current block, while the pointer and the load go into the guarded
// block, so an index past the array never reaches the access chain. `type` must be the element
// type of `width`, and `zero` a constant of that same type, because the two meet in one phi.
Id Load(EmitContext& ctx, const SharedWidth& width, Id type, Id zero, Id address) {
    uint32_t count = 0;
    // Must come before the guard, which compares against the `count` filled in here.
    const Id index = SharedIndex(ctx, width, address, count);
    return GuardedShared(ctx, index, count, type, zero,
                         [&] { return ctx.OpLoad(type, SharedPointer(ctx, width, index)); });
}

void Store(EmitContext& ctx, const SharedWidth& width, Id address, Id value) {
    uint32_t count = 0;
    const Id index = SharedIndex(ctx, width, address, count);
    // The empty result type makes the selection end without a phi, so both sides may return no id.
    GuardedShared(ctx, index, count, Id{}, Id{}, [&] {
        ctx.OpStore(SharedPointer(ctx, width, index), value);
        return Id{};
    });
}

}  // namespace

Id SharedIndex(EmitContext& ctx, const SharedWidth& width, Id address, uint32_t& count) {
    // The arrays cover the whole shared area, the extra area of the lowering passes included.
    const uint32_t bytes = ctx.runtime_info.cs_info.cs_shared_memory_size + ctx.info.extra_shared_memory;
    const uint32_t element = 1u << width.shift;
    // Rounds up so that a partial last element still counts: 12 bytes at 64-bit width give (12 +
    // 7) / 8 = 2. An area of 0 bytes gives 0, and every index then fails the guard.
    count = (bytes + element - 1) / element;
    const Id u32 = U32Type(ctx);
    // The shift drops the low bits, so a misaligned address reaches the element containing it:
    // byte 7 at 32-bit width is index 1.
    return ctx.OpShiftRightLogical(u32, address, ctx.Constant(u32, width.shift));
}

Id SharedPointer(EmitContext& ctx, const SharedWidth& width, Id index) {
    const EmitContext::SharedMemory& memory = ctx.*width.memory;
    ASSERT_MSG(memory.variable.value != 0, "Shared memory of this width is not declared");
    // With two or more widths each variable is a block whose member 0 is the array.
    if (std::popcount(ctx.info.shared_types) > 1) {
        return ctx.OpAccessChain(memory.element_pointer, memory.variable, ctx.const_u32_zero, index);
    }
    // A lone width is indexed directly, with no member step.
    return ctx.OpAccessChain(memory.element_pointer, memory.variable, index);
}

Id EmitLoadSharedU16(EmitContext& ctx, Id address) {
    return Load(ctx, kShared16, ctx.u16_type, ctx.const_u16_zero, address);
}

Id EmitLoadSharedU32(EmitContext& ctx, Id address) {
    return Load(ctx, kShared32, U32Type(ctx), ctx.const_u32_zero, address);
}

Id EmitLoadSharedU64(EmitContext& ctx, Id address) {
    return Load(ctx, kShared64, ctx.u64_type, ctx.const_u64_zero, address);
}

// `value` must already be 16 bits wide; nothing here narrows it.
void EmitWriteSharedU16(EmitContext& ctx, Id address, Id value) {
    Store(ctx, kShared16, address, value);
}

void EmitWriteSharedU32(EmitContext& ctx, Id address, Id value) {
    Store(ctx, kShared32, address, value);
}

void EmitWriteSharedU64(EmitContext& ctx, Id address, Id value) {
    Store(ctx, kShared64, address, value);
}

}  // namespace Shader::Backend::SPIRV
