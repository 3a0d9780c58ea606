// Shared-memory accesses, shared-memory atomics and buffer atomics. Atomics are relaxed at Device scope.
#include <bit>

#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

namespace {

using SharedMemory = EmitContext::SharedMemory;
using BinaryAtomic = Id (Sirit::Module::*)(Id, Id, Id, Id, Id);
using UnaryAtomic = Id (Sirit::Module::*)(Id, Id, Id, Id);

Id U32(EmitContext& ctx, uint32_t value) {
    return ctx.Constant(ctx.u32_types[1], value);
}
Id DeviceScope(EmitContext& ctx) {
    return U32(ctx, static_cast<uint32_t>(spv::Scope::Device));
}

// The element of shared memory at a byte address; the variable is wrapped in a block when widths alias.
Id SharedPointer(EmitContext& ctx, const SharedMemory& memory, uint32_t shift, Id address) {
    const Id index = ctx.OpShiftRightLogical(ctx.u32_types[1], address, U32(ctx, shift));
    if (std::popcount(ctx.info.shared_types) >= 2) {
        return ctx.OpAccessChain(memory.element_pointer, memory.variable, ctx.const_u32_zero, index);
    }
    return ctx.OpAccessChain(memory.element_pointer, memory.variable, index);
}

Id Shared32(EmitContext& ctx, Id address) {
    return SharedPointer(ctx, ctx.shared_u32, 2, address);
}
Id Shared64(EmitContext& ctx, Id address) {
    return SharedPointer(ctx, ctx.shared_u64, 3, address);
}

// The element of a buffer view at an element index, after the buffer's offset in that unit.
Id BufferPointer(EmitContext& ctx, uint32_t handle, bool is_64, Id index) {
    const EmitContext::BufferDefinition& buffer = ctx.buffers[handle];
    const Id offset = is_64 ? buffer.offset_qwords : buffer.offset_dwords;
    const Id element = offset.value != 0 ? ctx.OpIAdd(ctx.u32_types[1], index, offset) : index;
    const EmitContext::BufferView& view = is_64 ? buffer.u64_view : buffer.u32_view;
    return ctx.OpAccessChain(view.pointer_type, view.id, ctx.const_u32_zero, element);
}

Id Binary(EmitContext& ctx, BinaryAtomic op, Id type, Id pointer, Id value) {
    return (ctx.*op)(type, pointer, DeviceScope(ctx), ctx.const_u32_zero, value);
}
Id Unary(EmitContext& ctx, UnaryAtomic op, Id type, Id pointer) {
    return (ctx.*op)(type, pointer, DeviceScope(ctx), ctx.const_u32_zero);
}
Id CompareExchange(EmitContext& ctx, Id type, Id pointer, Id value, Id comparator) {
    return ctx.OpAtomicCompareExchange(type, pointer, DeviceScope(ctx), ctx.const_u32_zero, ctx.const_u32_zero, value,
                                       comparator);
}

// Float minimum or maximum through one integer atomic chosen by the operand's sign: non-negative floats order
// like signed integers, negative ones in reverse like unsigned integers.
Id FloatMinMax(EmitContext& ctx, uint32_t handle, Id address, Id value, bool is_max) {
    const Id f32 = ctx.f32_types[1];
    if (ctx.profile.supports_buffer_fp32_atomic_min_max) {
        const EmitContext::BufferDefinition& buffer = ctx.buffers[handle];
        ASSERT(buffer.f32_view.id.value != 0);
        const Id element = buffer.offset_dwords.value != 0
                               ? ctx.OpIAdd(ctx.u32_types[1], address, buffer.offset_dwords)
                               : address;
        const Id pointer =
            ctx.OpAccessChain(buffer.f32_view.pointer_type, buffer.f32_view.id, ctx.const_u32_zero, element);
        return Binary(ctx, is_max ? &Sirit::Module::OpAtomicFMaxEXT : &Sirit::Module::OpAtomicFMinEXT, f32, pointer,
                      value);
    }
    const Id u32 = ctx.u32_types[1];
    const Id bits = ctx.OpBitcast(u32, value);
    const Id negative = ctx.OpINotEqual(ctx.bool_types[1], ctx.OpBitFieldUExtract(u32, bits, U32(ctx, 31), U32(ctx, 1)),
                                        ctx.const_u32_zero);
    const Id pointer = BufferPointer(ctx, handle, false, address);
    const Id negative_label = ctx.OpLabel();
    const Id positive_label = ctx.OpLabel();
    const Id merge_label = ctx.OpLabel();
    ctx.OpSelectionMerge(merge_label, spv::SelectionControlMask::MaskNone);
    ctx.OpBranchConditional(negative, negative_label, positive_label);
    ctx.current_label = ctx.AddLabel(negative_label);
    const Id reversed = Binary(ctx, is_max ? &Sirit::Module::OpAtomicUMin : &Sirit::Module::OpAtomicUMax, u32, pointer, bits);
    ctx.OpBranch(merge_label);
    ctx.current_label = ctx.AddLabel(positive_label);
    const Id ordered = Binary(ctx, is_max ? &Sirit::Module::OpAtomicSMax : &Sirit::Module::OpAtomicSMin, u32, pointer, bits);
    ctx.OpBranch(merge_label);
    ctx.current_label = ctx.AddLabel(merge_label);
    return ctx.OpBitcast(f32, ctx.OpPhi(u32, reversed, negative_label, ordered, positive_label));
}

}  // namespace

Id EmitBufferAtomicFMin32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id address, Id value) {
    return FloatMinMax(ctx, handle, address, value, false);
}
Id EmitBufferAtomicFMax32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id address, Id value) {
    return FloatMinMax(ctx, handle, address, value, true);
}

Id EmitLoadSharedU16(EmitContext& ctx, Id address) {
    return ctx.OpLoad(ctx.u16_type, SharedPointer(ctx, ctx.shared_u16, 1, address));
}
Id EmitLoadSharedU32(EmitContext& ctx, Id address) {
    return ctx.OpLoad(ctx.u32_types[1], Shared32(ctx, address));
}
Id EmitLoadSharedU64(EmitContext& ctx, Id address) {
    return ctx.OpLoad(ctx.u64_type, Shared64(ctx, address));
}
void EmitWriteSharedU16(EmitContext& ctx, Id address, Id value) {
    ctx.OpStore(SharedPointer(ctx, ctx.shared_u16, 1, address), value);
}
void EmitWriteSharedU32(EmitContext& ctx, Id address, Id value) {
    ctx.OpStore(Shared32(ctx, address), value);
}
void EmitWriteSharedU64(EmitContext& ctx, Id address, Id value) {
    ctx.OpStore(Shared64(ctx, address), value);
}

#define SPIRV_SHARED_ATOMIC(name, op)                                                                           \
    Id EmitSharedAtomic##name##32(EmitContext& ctx, Id address, Id value) {                                     \
        return Binary(ctx, &Sirit::Module::op, ctx.u32_types[1], Shared32(ctx, address), value);                \
    }                                                                                                           \
    Id EmitSharedAtomic##name##64(EmitContext& ctx, Id address, Id value) {                                     \
        return Binary(ctx, &Sirit::Module::op, ctx.u64_type, Shared64(ctx, address), value);                    \
    }
SPIRV_SHARED_ATOMIC(IAdd, OpAtomicIAdd)
SPIRV_SHARED_ATOMIC(ISub, OpAtomicISub)
SPIRV_SHARED_ATOMIC(SMin, OpAtomicSMin)
SPIRV_SHARED_ATOMIC(UMin, OpAtomicUMin)
SPIRV_SHARED_ATOMIC(SMax, OpAtomicSMax)
SPIRV_SHARED_ATOMIC(UMax, OpAtomicUMax)
SPIRV_SHARED_ATOMIC(And, OpAtomicAnd)
SPIRV_SHARED_ATOMIC(Or, OpAtomicOr)
SPIRV_SHARED_ATOMIC(Xor, OpAtomicXor)
#undef SPIRV_SHARED_ATOMIC

Id EmitSharedAtomicInc32(EmitContext& ctx, Id address) {
    return Unary(ctx, &Sirit::Module::OpAtomicIIncrement, ctx.u32_types[1], Shared32(ctx, address));
}
Id EmitSharedAtomicInc64(EmitContext& ctx, Id address) {
    return Unary(ctx, &Sirit::Module::OpAtomicIIncrement, ctx.u64_type, Shared64(ctx, address));
}
Id EmitSharedAtomicDec32(EmitContext& ctx, Id address) {
    return Unary(ctx, &Sirit::Module::OpAtomicIDecrement, ctx.u32_types[1], Shared32(ctx, address));
}
Id EmitSharedAtomicDec64(EmitContext& ctx, Id address) {
    return Unary(ctx, &Sirit::Module::OpAtomicIDecrement, ctx.u64_type, Shared64(ctx, address));
}
Id EmitSharedAtomicCmpSwap32(EmitContext& ctx, Id address, Id value, Id comparator) {
    return CompareExchange(ctx, ctx.u32_types[1], Shared32(ctx, address), value, comparator);
}
Id EmitSharedAtomicCmpSwap64(EmitContext& ctx, Id address, Id value, Id comparator) {
    return CompareExchange(ctx, ctx.u64_type, Shared64(ctx, address), value, comparator);
}

#define SPIRV_BUFFER_ATOMIC_32(name, op)                                                                        \
    Id EmitBufferAtomic##name##32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id address, Id value) {         \
        return Binary(ctx, &Sirit::Module::op, ctx.u32_types[1], BufferPointer(ctx, handle, false, address),    \
                      value);                                                                                   \
    }
#define SPIRV_BUFFER_ATOMIC_64(name, op)                                                                        \
    Id EmitBufferAtomic##name##64(EmitContext& ctx, IR::Inst*, uint32_t handle, Id address, Id value) {         \
        return Binary(ctx, &Sirit::Module::op, ctx.u64_type, BufferPointer(ctx, handle, true, address), value); \
    }
SPIRV_BUFFER_ATOMIC_32(IAdd, OpAtomicIAdd)
SPIRV_BUFFER_ATOMIC_64(IAdd, OpAtomicIAdd)
SPIRV_BUFFER_ATOMIC_32(ISub, OpAtomicISub)
SPIRV_BUFFER_ATOMIC_32(SMin, OpAtomicSMin)
SPIRV_BUFFER_ATOMIC_64(SMin, OpAtomicSMin)
SPIRV_BUFFER_ATOMIC_32(UMin, OpAtomicUMin)
SPIRV_BUFFER_ATOMIC_64(UMin, OpAtomicUMin)
SPIRV_BUFFER_ATOMIC_32(SMax, OpAtomicSMax)
SPIRV_BUFFER_ATOMIC_64(SMax, OpAtomicSMax)
SPIRV_BUFFER_ATOMIC_32(UMax, OpAtomicUMax)
SPIRV_BUFFER_ATOMIC_64(UMax, OpAtomicUMax)
SPIRV_BUFFER_ATOMIC_32(And, OpAtomicAnd)
SPIRV_BUFFER_ATOMIC_32(Or, OpAtomicOr)
SPIRV_BUFFER_ATOMIC_32(Xor, OpAtomicXor)
SPIRV_BUFFER_ATOMIC_32(Swap, OpAtomicExchange)
#undef SPIRV_BUFFER_ATOMIC_32
#undef SPIRV_BUFFER_ATOMIC_64

Id EmitBufferAtomicInc32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id address) {
    return Unary(ctx, &Sirit::Module::OpAtomicIIncrement, ctx.u32_types[1], BufferPointer(ctx, handle, false, address));
}
Id EmitBufferAtomicDec32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id address) {
    return Unary(ctx, &Sirit::Module::OpAtomicIDecrement, ctx.u32_types[1], BufferPointer(ctx, handle, false, address));
}
Id EmitBufferAtomicCmpSwap32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id address, Id value, Id comparator) {
    return CompareExchange(ctx, ctx.u32_types[1], BufferPointer(ctx, handle, false, address), value, comparator);
}
Id EmitBufferAtomicFCmpSwap32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id address, Id value, Id comparator) {
    const Id u32 = ctx.u32_types[1];
    const Id old = CompareExchange(ctx, u32, BufferPointer(ctx, handle, false, address), ctx.OpBitcast(u32, value),
                                   ctx.OpBitcast(u32, comparator));
    return ctx.OpBitcast(ctx.f32_types[1], old);
}

}  // namespace Shader::Backend::SPIRV
