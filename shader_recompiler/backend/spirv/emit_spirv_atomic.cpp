// Atomics on shared memory, storage buffers and storage images. Every atomic is device-scope and relaxed.
#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/emit_spirv_shared_memory.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

namespace {

using BinaryAtomic = Id (Sirit::Module::*)(Id, Id, Id, Id, Id);
using UnaryAtomic = Id (Sirit::Module::*)(Id, Id, Id, Id);

// SPIR-V takes the scope as the id of a constant rather than as a literal, so the value 1 (Device)
// has to be made a u32 constant of the module.
Id DeviceScope(EmitContext& ctx) {
    return ctx.Constant(ctx.u32_types[1], 1u);
}

// Memory semantics are also passed by id. Zero asks for no ordering, so the operation is atomic on
// its own location but doesn't order the accesses around it.
Id Relaxed(EmitContext& ctx) {
    return ctx.const_u32_zero;
}

// ---- Shared memory ----

Id SharedAtomic(EmitContext& ctx, const SharedWidth& width, Id type, Id zero, Id address, BinaryAtomic atomic_func,
                Id value) {
    // SharedIndex has to run before GuardedShared, which takes both the index and this count. The
    // same sequence is used by SharedIncDec and SharedCmpSwap.
    uint32_t count = 0;
    const Id index = SharedIndex(ctx, width, address, count);
    // The pointer and the atomic are emitted from inside the callback, so their instructions land
    // at the point where GuardedShared calls it. Moving them out would emit them ahead of whatever
    // the guard puts in front.
    return GuardedShared(ctx, index, count, type, zero, [&] {
        const Id pointer = SharedPointer(ctx, width, index);
        // The operand order is result type, pointer, scope, semantics, value. Opcodes sharing this
        // shape can be passed as a member pointer, which is why one helper serves add, subtract,
        // minimum, maximum and the bitwise operations.
        return (ctx.*atomic_func)(type, pointer, DeviceScope(ctx), Relaxed(ctx), value);
    });
}

// Width, result type and zero have to describe the same size: kShared32 goes with the u32 type and
// the u32 zero. Callers choose just the opcode.
Id SharedAtomicU32(EmitContext& ctx, Id address, Id value, BinaryAtomic atomic_func) {
    return SharedAtomic(ctx, kShared32, ctx.u32_types[1], ctx.const_u32_zero, address, atomic_func, value);
}

// The 64-bit counterpart changes width, type and zero together; mixing one of them with a 32-bit
// partner would give an atomic whose type disagrees with its pointer.
Id SharedAtomicU64(EmitContext& ctx, Id address, Id value, BinaryAtomic atomic_func) {
    return SharedAtomic(ctx, kShared64, ctx.u64_type, ctx.const_u64_zero, address, atomic_func, value);
}

// Increment and decrement have no value operand in SPIR-V, so their member pointers are one Id
// shorter and can't go through SharedAtomic. The indexing and guarding steps are the same as
// there.
Id SharedIncDec(EmitContext& ctx, const SharedWidth& width, Id type, Id zero, Id address, UnaryAtomic atomic_func) {
    uint32_t count = 0;
    const Id index = SharedIndex(ctx, width, address, count);
    return GuardedShared(ctx, index, count, type, zero, [&] {
        const Id pointer = SharedPointer(ctx, width, index);
        return (ctx.*atomic_func)(type, pointer, DeviceScope(ctx), Relaxed(ctx));
    });
}

Id SharedAtomicU32IncDec(EmitContext& ctx, Id address, UnaryAtomic atomic_func) {
    return SharedIncDec(ctx, kShared32, ctx.u32_types[1], ctx.const_u32_zero, address, atomic_func);
}

Id SharedAtomicU64IncDec(EmitContext& ctx, Id address, UnaryAtomic atomic_func) {
    return SharedIncDec(ctx, kShared64, ctx.u64_type, ctx.const_u64_zero, address, atomic_func);
}

// Compare-exchange needs its own helper because it takes two semantics, one for a match and one
// for a mismatch, and two data operands. The new value comes before the comparator. With 5 in
// memory, value 9 and comparator 5, memory becomes 9 and the atomic yields 5; with comparator 4,
// memory stays 5 and it still yields 5.
Id SharedCmpSwap(EmitContext& ctx, const SharedWidth& width, Id type, Id zero, Id address, Id value, Id comparator) {
    uint32_t count = 0;
    const Id index = SharedIndex(ctx, width, address, count);
    return GuardedShared(ctx, index, count, type, zero, [&] {
        const Id pointer = SharedPointer(ctx, width, index);
        return ctx.OpAtomicCompareExchange(type, pointer, DeviceScope(ctx), Relaxed(ctx), Relaxed(ctx), value,
                                           comparator);
    });
}

// ---- Buffers ----

// The pointer to element `address` of a buffer view; the buffer's offset for the width is added first.
Id BufferPointer(EmitContext& ctx, uint32_t handle, Id address, bool is_u64, EmitContext::BufferView
                 EmitContext::BufferDefinition::*view) {
    // A buffer handle is used whole as the index, unlike an image handle, which is masked to its
    // low 16 bits first.
    ASSERT_MSG(handle < ctx.buffers.size(), "Buffer handle {} out of range", handle);
    const EmitContext::BufferDefinition& buffer = ctx.buffers[handle];
    // The offset is counted in elements of the access width, so `is_u64` must agree with the view
    // the caller passes. A dword offset added to a qword index would land on the wrong element.
    const Id offset = is_u64 ? buffer.offset_qwords : buffer.offset_dwords;
    // This tests the SPIR-V id and not the offset it holds at run time: id 0 names no result, so
    // there is nothing to add. With a valid id, address 5 and a run-time offset of 3 select
    // element 8.
    if (offset.value != 0) {
        address = ctx.OpIAdd(ctx.u32_types[1], address, offset);
    }
    const EmitContext::BufferView& target = buffer.*view;
    // Two indices are needed: the constant 0 steps into the first member of the buffer's block,
    // and `address` then picks the element within it.
    return ctx.OpAccessChain(target.pointer_type, target.id, ctx.const_u32_zero, address);
}

// `is_float` switches the result type and the view together, because an atomic's result type must
// equal the type its pointer refers to. With `is_float` set, `value` must already be an f32 id; no
// cast is made here.
template <bool is_float = false>
Id BufferAtomicU32(EmitContext& ctx, uint32_t handle, Id address, Id value, BinaryAtomic atomic_func) {
    const Id type = is_float ? ctx.f32_types[1] : ctx.u32_types[1];
    const Id pointer = BufferPointer(ctx, handle, address, false,
                                     is_float ? &EmitContext::BufferDefinition::f32_view
                                              : &EmitContext::BufferDefinition::u32_view);
    return (ctx.*atomic_func)(type, pointer, DeviceScope(ctx), Relaxed(ctx), value);
}

// Passing true selects the qword offset to match the u64 view, so `address` counts 64-bit elements
// here.
Id BufferAtomicU64(EmitContext& ctx, uint32_t handle, Id address, Id value, BinaryAtomic atomic_func) {
    const Id pointer = BufferPointer(ctx, handle, address, true, &EmitContext::BufferDefinition::u64_view);
    return (ctx.*atomic_func)(ctx.u64_type, pointer, DeviceScope(ctx), Relaxed(ctx), value);
}

// Same addressing as BufferAtomicU32, but for the opcodes that have no value operand.
Id BufferAtomicU32IncDec(EmitContext& ctx, uint32_t handle, Id address, UnaryAtomic atomic_func) {
    const Id pointer = BufferPointer(ctx, handle, address, false, &EmitContext::BufferDefinition::u32_view);
    return (ctx.*atomic_func)(ctx.u32_types[1], pointer, DeviceScope(ctx), Relaxed(ctx));
}

// Works purely on u32 ids and returns the old element, whether or not the swap took place. The
// float compare-and-swap reuses it by casting its operands on the way in and the result on the way
// out.
Id BufferAtomicU32CmpSwap(EmitContext& ctx, uint32_t handle, Id address, Id value, Id comparator) {
    const Id pointer = BufferPointer(ctx, handle, address, false, &EmitContext::BufferDefinition::u32_view);
    return ctx.OpAtomicCompareExchange(ctx.u32_types[1], pointer, DeviceScope(ctx), Relaxed(ctx), Relaxed(ctx), value,
                                       comparator);
}

// ---- Images ----

// A texel pointer has the image's sampled type: u32 and s32 texels take the integer atomics, f32 texels only the
// native float minimum and maximum.
struct Texel {
    // Operands and results of an atomic on this texel must have exactly this type.
    Id type;
    // At most one of the two flags is set; with both clear the texel is u32.
    bool is_signed;
    bool is_float;
    // Stays an empty Id when the value comes from TexelOf; ImageTexel fills it in.
    Id pointer;
};

// Finds the texel's type without emitting a pointer, so a caller can decide how to proceed before
// any pointer instruction exists. The kind is told by comparing addresses: `data_types` has to
// point at this context's own s32 or f32 family, and a copy of a family would not be recognised.
Texel TexelOf(EmitContext& ctx, uint32_t handle) {
    // Only the low 16 bits index the texture table: 0x00020003 selects entry 3. TexturePointer
    // still receives the full handle.
    const uint32_t index = handle & 0xFFFF;
    ASSERT_MSG(index < ctx.textures.size(), "Image handle {} out of range", index);
    const TypeFamily* family = ctx.textures[index].data_types;
    return {(*family)[1], family == &ctx.s32_types, family == &ctx.f32_types, Id{}};
}

Id TexelPointer(EmitContext& ctx, uint32_t handle, Id coords, Id type) {
    // A per-mip image array is used through its first element.
    const Id image = TexturePointer(ctx, handle, Id{});
    // SPIR-V requires a texel pointer to be in the Image storage class and to point to the image's
    // sampled type, so `type` must be the one TexelOf reports for the same handle.
    const Id pointer_type = ctx.TypePointer(spv::StorageClass::Image, type);
    // The last operand is the sample number, which must be 0 for an image that isn't multisampled.
    return ctx.OpImageTexelPointer(pointer_type, image, coords, ctx.const_u32_zero);
}

Texel ImageTexel(EmitContext& ctx, uint32_t handle, Id coords) {
    Texel texel = TexelOf(ctx, handle);
    texel.pointer = TexelPointer(ctx, handle, coords, texel.type);
    return texel;
}

// Entry point for the integer operations. It rejects f32 texels because the integer opcodes need
// an integer pointee; the float minimum and maximum use TexelOf directly instead.
Texel IntegerTexel(EmitContext& ctx, uint32_t handle, Id coords) {
    const Texel texel = ImageTexel(ctx, handle, coords);
    ASSERT_MSG(!texel.is_float, "Integer atomic on float image {}", handle & 0xFFFF);
    return texel;
}

// The IR's u32 operands and results cross to an s32 texel as bit patterns.
Id ToTexel(EmitContext& ctx, const Texel& texel, Id value) {
    // An atomic's value must have the same type as its texel, and SPIR-V treats u32 and s32 as
    // different types. The cast keeps the bits: 0xFFFFFFFF becomes -1.
    return texel.is_signed ? ctx.OpBitcast(texel.type, value) : value;
}
// Undoes ToTexel for the result, so callers receive u32 for either integer texel type.
Id FromTexel(EmitContext& ctx, const Texel& texel, Id value) {
    return texel.is_signed ? ctx.OpBitcast(ctx.u32_types[1], value) : value;
}

// Whether a comparison is signed is decided by the opcode and not by the texel type, so a signed
// minimum also works on a u32 texel, and an unsigned one on an s32 texel.
Id ImageAtomicU32(EmitContext& ctx, uint32_t handle, Id coords, Id value, BinaryAtomic atomic_func) {
    const Texel texel = IntegerTexel(ctx, handle, coords);
    const Id operand = ToTexel(ctx, texel, value);
    return FromTexel(ctx, texel, (ctx.*atomic_func)(texel.type, texel.pointer, DeviceScope(ctx), Relaxed(ctx), operand));
}

// ---- Float minimum and maximum ----

// Without float atomics: a non-negative operand orders like a signed integer and a negative one in reverse like
// an unsigned integer, so exactly one integer atomic, chosen by the operand's sign, gives the float result.
// `pointer` gives the pointer to an integer of `type` (u32, or s32 for a signed image's texel).
template <typename Pointer>
Id EmulatedFloatMinMax(EmitContext& ctx, Id value, bool is_max, Id type, Pointer&& pointer) {
    const Id u32 = ctx.u32_types[1];
    const Id bits = ctx.OpBitcast(u32, value);
    // Takes one bit starting at bit 31. Reading the sign from the bits sends -0.0 down the
    // negative path, which a float comparison with zero would not do.
    const Id sign_bit = ctx.OpBitFieldUExtract(u32, bits, ctx.Constant(u32, 31u), ctx.const_u32_one);
    const Id sign = ctx.OpINotEqual(ctx.bool_types[1], sign_bit, ctx.const_u32_zero);
    // Types are compared by id. For a signed texel the operand needs a second cast, as the
    // atomic's value must match `type`.
    const Id operand = type.value == u32.value ? bits : ctx.OpBitcast(type, bits);
    // For a maximum with operand -2.0 (0xC0000000), the unsigned minimum keeps a stored -1.0
    // (0xBF800000), keeps a stored 1.0 (0x3F800000) and replaces a stored -4.0 (0xC0800000), as a
    // float maximum would. A minimum uses the unsigned maximum for the mirrored reason.
    const BinaryAtomic negative = is_max ? &Sirit::Module::OpAtomicUMin : &Sirit::Module::OpAtomicUMax;
    // For a maximum with operand 2.0 (0x40000000), a stored -1.0 is a negative integer when read
    // as signed, so the signed maximum replaces it, while a stored 4.0 (0x40800000) is kept.
    const BinaryAtomic positive = is_max ? &Sirit::Module::OpAtomicSMax : &Sirit::Module::OpAtomicSMin;
    const auto run = [&](BinaryAtomic atomic_func) {
        // `atomic_func` is captured by value because it is a parameter of `run` and is gone once
        // `run` returns. The other captures outlive both callbacks.
        return [&, atomic_func] {
            // The pointer is built anew in each callback, next to the atomic that uses it. An id
            // defined in one branch could not be used in the other.
            const Id target = pointer();
            return (ctx.*atomic_func)(type, target, DeviceScope(ctx), Relaxed(ctx), operand);
        };
    };
    // The first callback belongs to a set sign bit, so swapping the two would invert the choice.
    // Both return `type`, which lets the results merge into one id.
    const Id old = EmitIfElse(ctx, sign, type, run(negative), run(positive));
    return ctx.OpBitcast(ctx.f32_types[1], old);
}

Id BufferFloatMinMax(EmitContext& ctx, uint32_t handle, Id address, Id value, bool is_max) {
    if (ctx.profile.supports_buffer_fp32_atomic_min_max) {
        // The native opcodes need a float pointer, hence the f32 view, and `value` goes in without
        // a cast.
        return BufferAtomicU32<true>(ctx, handle, address, value,
                                     is_max ? &Sirit::Module::OpAtomicFMaxEXT : &Sirit::Module::OpAtomicFMinEXT);
    }
    // The fallback reaches the same element through the u32 view, since the emulation runs integer
    // atomics. The lambda delays the pointer until a branch is being emitted.
    return EmulatedFloatMinMax(ctx, value, is_max, ctx.u32_types[1], [&] {
        return BufferPointer(ctx, handle, address, false, &EmitContext::BufferDefinition::u32_view);
    });
}

// Float texels take the device's float atomics; integer texels always go through the emulation, which orders
// their bit patterns the same way.
Id ImageFloatMinMax(EmitContext& ctx, uint32_t handle, Id coords, Id value, bool is_max) {
    // TexelOf is used rather than ImageTexel so that no pointer is emitted yet; the emulated path
    // makes its own inside each branch.
    const Texel texel = TexelOf(ctx, handle);
    if (!texel.is_float) {
        // `texel.type` may be u32 or s32, and the emulation casts its operand to match.
        return EmulatedFloatMinMax(ctx, value, is_max, texel.type,
                                   [&] { return TexelPointer(ctx, handle, coords, texel.type); });
    }
    // There is no fallback for a float texel: its pointer refers to f32, so the integer atomics of
    // the emulation can't be applied to it.
    ASSERT_MSG(ctx.profile.supports_image_fp32_atomic_min_max,
               "Float atomic minimum or maximum on float image {} needs the device's float image atomics",
               handle & 0xFFFF);
    const Id pointer = TexelPointer(ctx, handle, coords, texel.type);
    // The texel type is f32 here, so operand and result need no casts.
    return is_max ? ctx.OpAtomicFMaxEXT(texel.type, pointer, DeviceScope(ctx), Relaxed(ctx), value)
                  : ctx.OpAtomicFMinEXT(texel.type, pointer, DeviceScope(ctx), Relaxed(ctx), value);
}

}  // namespace

// ---- Shared memory ----

Id EmitSharedAtomicIAdd32(EmitContext& ctx, Id address, Id value) {
    return SharedAtomicU32(ctx, address, value, &Sirit::Module::OpAtomicIAdd);
}
Id EmitSharedAtomicIAdd64(EmitContext& ctx, Id address, Id value) {
    return SharedAtomicU64(ctx, address, value, &Sirit::Module::OpAtomicIAdd);
}
// The operand is subtracted from memory, and the result is the value from before the subtraction.
Id EmitSharedAtomicISub32(EmitContext& ctx, Id address, Id value) {
    return SharedAtomicU32(ctx, address, value, &Sirit::Module::OpAtomicISub);
}
Id EmitSharedAtomicISub64(EmitContext& ctx, Id address, Id value) {
    return SharedAtomicU64(ctx, address, value, &Sirit::Module::OpAtomicISub);
}
// Both minimums work on the u32 type, and the opcode alone makes this one signed: between
// 0xFFFFFFFF and 1 it keeps 0xFFFFFFFF, which reads as -1.
Id EmitSharedAtomicSMin32(EmitContext& ctx, Id address, Id value) {
    return SharedAtomicU32(ctx, address, value, &Sirit::Module::OpAtomicSMin);
}
Id EmitSharedAtomicSMin64(EmitContext& ctx, Id address, Id value) {
    return SharedAtomicU64(ctx, address, value, &Sirit::Module::OpAtomicSMin);
}
// The unsigned comparison gives the opposite answer for the same bits: between 0xFFFFFFFF and 1 it
// keeps 1.
Id EmitSharedAtomicUMin32(EmitContext& ctx, Id address, Id value) {
    return SharedAtomicU32(ctx, address, value, &Sirit::Module::OpAtomicUMin);
}
Id EmitSharedAtomicUMin64(EmitContext& ctx, Id address, Id value) {
    return SharedAtomicU64(ctx, address, value, &Sirit::Module::OpAtomicUMin);
}
Id EmitSharedAtomicSMax32(EmitContext& ctx, Id address, Id value) {
    return SharedAtomicU32(ctx, address, value, &Sirit::Module::OpAtomicSMax);
}
Id EmitSharedAtomicSMax64(EmitContext& ctx, Id address, Id value) {
    return SharedAtomicU64(ctx, address, value, &Sirit::Module::OpAtomicSMax);
}
Id EmitSharedAtomicUMax32(EmitContext& ctx, Id address, Id value) {
    return SharedAtomicU32(ctx, address, value, &Sirit::Module::OpAtomicUMax);
}
Id EmitSharedAtomicUMax64(EmitContext& ctx, Id address, Id value) {
    return SharedAtomicU64(ctx, address, value, &Sirit::Module::OpAtomicUMax);
}
Id EmitSharedAtomicAnd32(EmitContext& ctx, Id address, Id value) {
    return SharedAtomicU32(ctx, address, value, &Sirit::Module::OpAtomicAnd);
}
Id EmitSharedAtomicAnd64(EmitContext& ctx, Id address, Id value) {
    return SharedAtomicU64(ctx, address, value, &Sirit::Module::OpAtomicAnd);
}
Id EmitSharedAtomicOr32(EmitContext& ctx, Id address, Id value) {
    return SharedAtomicU32(ctx, address, value, &Sirit::Module::OpAtomicOr);
}
Id EmitSharedAtomicOr64(EmitContext& ctx, Id address, Id value) {
    return SharedAtomicU64(ctx, address, value, &Sirit::Module::OpAtomicOr);
}
Id EmitSharedAtomicXor32(EmitContext& ctx, Id address, Id value) {
    return SharedAtomicU32(ctx, address, value, &Sirit::Module::OpAtomicXor);
}
Id EmitSharedAtomicXor64(EmitContext& ctx, Id address, Id value) {
    return SharedAtomicU64(ctx, address, value, &Sirit::Module::OpAtomicXor);
}
// Adds one with wrap-around, so 0xFFFFFFFF becomes 0; there is no limit operand.
Id EmitSharedAtomicInc32(EmitContext& ctx, Id address) {
    return SharedAtomicU32IncDec(ctx, address, &Sirit::Module::OpAtomicIIncrement);
}
Id EmitSharedAtomicInc64(EmitContext& ctx, Id address) {
    return SharedAtomicU64IncDec(ctx, address, &Sirit::Module::OpAtomicIIncrement);
}
// Wraps the other way: 0 becomes 0xFFFFFFFF.
Id EmitSharedAtomicDec32(EmitContext& ctx, Id address) {
    return SharedAtomicU32IncDec(ctx, address, &Sirit::Module::OpAtomicIDecrement);
}
Id EmitSharedAtomicDec64(EmitContext& ctx, Id address) {
    return SharedAtomicU64IncDec(ctx, address, &Sirit::Module::OpAtomicIDecrement);
}
// `value` is what gets stored and `comparator` is what memory must hold. Both are u32 ids, so
// swapping them by mistake would still give a valid module.
Id EmitSharedAtomicCmpSwap32(EmitContext& ctx, Id address, Id value, Id comparator) {
    return SharedCmpSwap(ctx, kShared32, ctx.u32_types[1], ctx.const_u32_zero, address, value, comparator);
}
Id EmitSharedAtomicCmpSwap64(EmitContext& ctx, Id address, Id value, Id comparator) {
    return SharedCmpSwap(ctx, kShared64, ctx.u64_type, ctx.const_u64_zero, address, value, comparator);
}

// ---- Buffers ----

Id EmitBufferAtomicIAdd32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id address, Id value) {
    return BufferAtomicU32(ctx, handle, address, value, &Sirit::Module::OpAtomicIAdd);
}
// Here `address` indexes 64-bit elements, so 2 means byte 16 before the buffer's own offset is
// added.
Id EmitBufferAtomicIAdd64(EmitContext& ctx, IR::Inst*, uint32_t handle, Id address, Id value) {
    return BufferAtomicU64(ctx, handle, address, value, &Sirit::Module::OpAtomicIAdd);
}
Id EmitBufferAtomicISub32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id address, Id value) {
    return BufferAtomicU32(ctx, handle, address, value, &Sirit::Module::OpAtomicISub);
}
Id EmitBufferAtomicSMin32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id address, Id value) {
    return BufferAtomicU32(ctx, handle, address, value, &Sirit::Module::OpAtomicSMin);
}
Id EmitBufferAtomicSMin64(EmitContext& ctx, IR::Inst*, uint32_t handle, Id address, Id value) {
    return BufferAtomicU64(ctx, handle, address, value, &Sirit::Module::OpAtomicSMin);
}
Id EmitBufferAtomicUMin32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id address, Id value) {
    return BufferAtomicU32(ctx, handle, address, value, &Sirit::Module::OpAtomicUMin);
}
Id EmitBufferAtomicUMin64(EmitContext& ctx, IR::Inst*, uint32_t handle, Id address, Id value) {
    return BufferAtomicU64(ctx, handle, address, value, &Sirit::Module::OpAtomicUMin);
}
// The last argument is `is_max`, so false asks for the minimum. `value` and the result are f32 on
// both the native and the emulated path.
Id EmitBufferAtomicFMin32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id address, Id value) {
    return BufferFloatMinMax(ctx, handle, address, value, false);
}
Id EmitBufferAtomicSMax32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id address, Id value) {
    return BufferAtomicU32(ctx, handle, address, value, &Sirit::Module::OpAtomicSMax);
}
Id EmitBufferAtomicSMax64(EmitContext& ctx, IR::Inst*, uint32_t handle, Id address, Id value) {
    return BufferAtomicU64(ctx, handle, address, value, &Sirit::Module::OpAtomicSMax);
}
Id EmitBufferAtomicUMax32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id address, Id value) {
    return BufferAtomicU32(ctx, handle, address, value, &Sirit::Module::OpAtomicUMax);
}
Id EmitBufferAtomicUMax64(EmitContext& ctx, IR::Inst*, uint32_t handle, Id address, Id value) {
    return BufferAtomicU64(ctx, handle, address, value, &Sirit::Module::OpAtomicUMax);
}
Id EmitBufferAtomicFMax32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id address, Id value) {
    return BufferFloatMinMax(ctx, handle, address, value, true);
}
Id EmitBufferAtomicInc32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id address) {
    return BufferAtomicU32IncDec(ctx, handle, address, &Sirit::Module::OpAtomicIIncrement);
}
Id EmitBufferAtomicDec32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id address) {
    return BufferAtomicU32IncDec(ctx, handle, address, &Sirit::Module::OpAtomicIDecrement);
}
Id EmitBufferAtomicAnd32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id address, Id value) {
    return BufferAtomicU32(ctx, handle, address, value, &Sirit::Module::OpAtomicAnd);
}
Id EmitBufferAtomicOr32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id address, Id value) {
    return BufferAtomicU32(ctx, handle, address, value, &Sirit::Module::OpAtomicOr);
}
Id EmitBufferAtomicXor32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id address, Id value) {
    return BufferAtomicU32(ctx, handle, address, value, &Sirit::Module::OpAtomicXor);
}
// Stores unconditionally and returns the previous element, unlike the compare-and-swap below.
Id EmitBufferAtomicSwap32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id address, Id value) {
    return BufferAtomicU32(ctx, handle, address, value, &Sirit::Module::OpAtomicExchange);
}
Id EmitBufferAtomicCmpSwap32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id address, Id value, Id comparator) {
    return BufferAtomicU32CmpSwap(ctx, handle, address, value, comparator);
}
Id EmitBufferAtomicFCmpSwap32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id address, Id value, Id comparator) {
    // Bit patterns are compared, so +0.0 and -0.0 differ.
    const Id u32 = ctx.u32_types[1];
    // SPIR-V's compare-exchange accepts integers only, so both operands become u32 first; 1.0 is
    // compared as 0x3F800000.
    const Id new_value = ctx.OpBitcast(u32, value);
    const Id expected = ctx.OpBitcast(u32, comparator);
    // Because equality is bitwise, a NaN matches an identical NaN pattern, where a float
    // comparison would fail.
    const Id old = BufferAtomicU32CmpSwap(ctx, handle, address, new_value, expected);
    return ctx.OpBitcast(ctx.f32_types[1], old);
}

// ---- Images ----

Id EmitImageAtomicIAdd32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id coords, Id value) {
    return ImageAtomicU32(ctx, handle, coords, value, &Sirit::Module::OpAtomicIAdd);
}
Id EmitImageAtomicSMin32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id coords, Id value) {
    return ImageAtomicU32(ctx, handle, coords, value, &Sirit::Module::OpAtomicSMin);
}
Id EmitImageAtomicUMin32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id coords, Id value) {
    return ImageAtomicU32(ctx, handle, coords, value, &Sirit::Module::OpAtomicUMin);
}
Id EmitImageAtomicSMax32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id coords, Id value) {
    return ImageAtomicU32(ctx, handle, coords, value, &Sirit::Module::OpAtomicSMax);
}
Id EmitImageAtomicUMax32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id coords, Id value) {
    return ImageAtomicU32(ctx, handle, coords, value, &Sirit::Module::OpAtomicUMax);
}
// Takes an f32 operand and returns f32 even on an integer texel, where the bits are reinterpreted
// rather than converted.
Id EmitImageAtomicFMax32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id coords, Id value) {
    return ImageFloatMinMax(ctx, handle, coords, value, true);
}
Id EmitImageAtomicFMin32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id coords, Id value) {
    return ImageFloatMinMax(ctx, handle, coords, value, false);
}
Id EmitImageAtomicInc32(EmitContext&, IR::Inst*, uint32_t, Id, Id) {
    UNREACHABLE_MSG("SPIR-V Instruction");
}
Id EmitImageAtomicDec32(EmitContext&, IR::Inst*, uint32_t, Id, Id) {
    UNREACHABLE_MSG("SPIR-V Instruction");
}
Id EmitImageAtomicAnd32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id coords, Id value) {
    return ImageAtomicU32(ctx, handle, coords, value, &Sirit::Module::OpAtomicAnd);
}
Id EmitImageAtomicOr32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id coords, Id value) {
    return ImageAtomicU32(ctx, handle, coords, value, &Sirit::Module::OpAtomicOr);
}
Id EmitImageAtomicXor32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id coords, Id value) {
    return ImageAtomicU32(ctx, handle, coords, value, &Sirit::Module::OpAtomicXor);
}
// The operand is stored as a bit pattern, so a u32 written to an s32 texel reads back through
// FromTexel unchanged.
Id EmitImageAtomicExchange32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id coords, Id value) {
    return ImageAtomicU32(ctx, handle, coords, value, &Sirit::Module::OpAtomicExchange);
}
Id EmitImageAtomicCmpSwap32(EmitContext& ctx, IR::Inst*, uint32_t handle, Id coords, Id value, Id comparator) {
    const Texel texel = IntegerTexel(ctx, handle, coords);
    // New value and comparator must both have the texel's type. Equality depends on the bits
    // alone, so casting them to s32 can't change whether they match.
    const Id new_value = ToTexel(ctx, texel, value);
    const Id expected = ToTexel(ctx, texel, comparator);
    return FromTexel(ctx, texel, ctx.OpAtomicCompareExchange(texel.type, texel.pointer, DeviceScope(ctx), Relaxed(ctx),
                                                             Relaxed(ctx), new_value, expected));
}

// ---- Global data share counters ----

Id EmitDataAppend(EmitContext&, Id, Id) {
    UNREACHABLE_MSG("SPIR-V Instruction");
}
Id EmitDataConsume(EmitContext&, Id, Id) {
    UNREACHABLE_MSG("SPIR-V Instruction");
}

}  // namespace Shader::Backend::SPIRV
