/*
 * Emits the SPIR-V that reads user data, constants, buffers and stage inputs, and that writes
 * buffers. The macro-generated load and store functions hand LoadBuffer and StoreBuffer a
 * descriptor and an element count; these find the buffer by handle, add its base offset and go
 * through one pointer per element. User data comes from the push constants or, past their
 * capacity, from the flat buffer, which also serves flattened constants. The type ids, buffer
 * definitions and built-in variables in the emit context are shared by all of this, so they have
 * to be defined before an emitter uses them.
 */
#include <array>
#include <bit>
#include <utility>

#include <fmt/format.h>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

namespace {

using BufferDefinition = EmitContext::BufferDefinition;
using BufferView = EmitContext::BufferView;

// How one access width reaches its buffer: the view, the element offset in that view's unit, the element type.
struct BufferAccess {
    // Pointers to members let one constant descriptor serve every buffer; they are resolved
    // against a BufferDefinition only when an access is emitted.
    BufferView BufferDefinition::*view;
    Id BufferDefinition::*offset;
    // Selects both the 64-bit result type and the 64-bit zero used in the access chain.
    bool is_u64;
};

// View and offset have to agree on the unit. A base of 16 bytes is 16 elements for u8, 8 for u16,
// 4 for u32 and f32, and 2 for u64.
constexpr BufferAccess kU8{&BufferDefinition::u8_view, &BufferDefinition::offset, false};
constexpr BufferAccess kU16{&BufferDefinition::u16_view, &BufferDefinition::offset_words, false};
constexpr BufferAccess kU32{&BufferDefinition::u32_view, &BufferDefinition::offset_dwords, false};
constexpr BufferAccess kF32{&BufferDefinition::f32_view, &BufferDefinition::offset_dwords, false};
constexpr BufferAccess kU64{&BufferDefinition::u64_view, &BufferDefinition::offset_qwords, true};

// Compares the view pointer to find the type, leaving u32 and u64 to the flag. Narrow loads yield
// u8 or u16 values, so widening them is left to separate conversions.
Id ElementType(EmitContext& ctx, const BufferAccess& access) {
    if (access.view == &BufferDefinition::u8_view) {
        return ctx.u8_type;
    }
    if (access.view == &BufferDefinition::u16_view) {
        return ctx.u16_type;
    }
    if (access.view == &BufferDefinition::f32_view) {
        return ctx.f32_types[1];
    }
    return access.is_u64 ? ctx.u64_type : ctx.u32_types[1];
}

// An offset id of 0 means that no offset was defined, so no addition is emitted. The index counts
// elements of the access width, not bytes: index 5 with an offset of 4 selects element 9.
Id FirstElement(EmitContext& ctx, const BufferDefinition& buffer, const BufferAccess& access, Id index) {
    const Id offset = buffer.*access.offset;
    return offset.value != 0 ? ctx.OpIAdd(ctx.u32_types[1], index, offset) : index;
}

// The first chain index picks member 0 of the buffer block, the second the element in that
// member's array. The element must already include the buffer's base offset.
Id ElementPointer(EmitContext& ctx, const BufferDefinition& buffer, const BufferAccess& access, Id element) {
    const BufferView& view = buffer.*access.view;
    const Id zero = access.is_u64 ? ctx.const_u64_zero : ctx.const_u32_zero;
    return ctx.OpAccessChain(view.pointer_type, view.id, zero, element);
}

// Vectors are accessed element by element, so that any dword alignment works.
Id LoadBuffer(EmitContext& ctx, uint32_t handle, Id index, const BufferAccess& access, uint32_t count) {
    const BufferDefinition& buffer = ctx.buffers[handle];
    const Id type = ElementType(ctx, access);
    const Id first = FirstElement(ctx, buffer, access, index);
    if (count == 1) {
        return ctx.OpLoad(type, ElementPointer(ctx, buffer, access, first));
    }
    // Four elements is the upper limit for count; a wider access would write past this array.
    std::array<Id, 4> elements;
    for (uint32_t i = 0; i < count; ++i) {
        // With first at element 9 and a count of 3, the loads read elements 9, 10 and 11. Element
        // 0 reuses the id of first and needs no addition.
        const Id element = i == 0 ? first : ctx.OpIAdd(ctx.u32_types[1], first, ctx.Constant(ctx.u32_types[1], i));
        elements[i] = ctx.OpLoad(type, ElementPointer(ctx, buffer, access, element));
    }
    // Only u32 and f32 accesses are instantiated with a count above 1, so these two vector
    // families suffice. Another multi-element width would need its own case here.
    const Id vector = access.view == &BufferDefinition::f32_view ? ctx.f32_types[count] : ctx.u32_types[count];
    return ctx.OpCompositeConstruct(vector, std::span<const Id>(elements.data(), count));
}

// Mirrors LoadBuffer: value is a scalar when count is 1, otherwise a vector of count components
// whose type matches the access.
void StoreBuffer(EmitContext& ctx, uint32_t handle, Id index, Id value, const BufferAccess& access, uint32_t count) {
    const BufferDefinition& buffer = ctx.buffers[handle];
    const Id first = FirstElement(ctx, buffer, access, index);
    if (count == 1) {
        ctx.OpStore(ElementPointer(ctx, buffer, access, first), value);
        return;
    }
    const Id type = ElementType(ctx, access);
    for (uint32_t i = 0; i < count; ++i) {
        const Id element = i == 0 ? first : ctx.OpIAdd(ctx.u32_types[1], first, ctx.Constant(ctx.u32_types[1], i));
        const Id component = ctx.OpCompositeExtract(type, value, i);
        ctx.OpStore(ElementPointer(ctx, buffer, access, element), component);
    }
}

}  // namespace

// User data is packed: only registers set in ud_mask take a dword, in register order from the
// stage's slot. With mask 0b10110, register 4 and slot 3, two bits lie below, so the dword is 5.
// The register's own bit has to be set, or the position belongs to another register.
Id EmitGetUserData(EmitContext& ctx, IR::ScalarReg reg) {
    const uint32_t index = static_cast<uint32_t>(reg);
    // Shifting a 32-bit value by 32 or more is undefined, so for such an index the whole mask is
    // counted.
    const uint32_t below = index >= 32 ? ctx.info.ud_mask : ctx.info.ud_mask & ((1u << index) - 1);
    const uint32_t dword = ctx.binding.user_data_slot + static_cast<uint32_t>(std::popcount(below));
    const Id u32 = ctx.u32_types[1];
    if (dword >= PushData::kNumUserData) {
        // The push data holds 16 user-data dwords for the whole pipeline; later ones come from the flat buffer,
        // which starts with a copy of the stage's user data.
        ASSERT_MSG(ctx.flatbuf_index >= 0, "User data dword {} is beyond the push data", dword);
        // The flat buffer is indexed by the register number itself, not by the packed dword.
        return ctx.Name(ctx.EmitFlatbufferLoad(ctx.Constant(u32, index)), fmt::format("ud_{}", index));
    }
    // The push data block stores user data in members of four dwords each, so dword 5 is component
    // 1 of the second such member.
    const Id pointer = ctx.TypePointer(spv::StorageClass::PushConstant, u32);
    const Id member = ctx.Constant(u32, PushData::kUserDataMember + dword / 4);
    const Id component = ctx.Constant(u32, dword % 4);
    const Id value = ctx.OpLoad(u32, ctx.OpAccessChain(pointer, ctx.push_data_block, member, component));
    return ctx.Name(value, fmt::format("ud_{}", index));
}

// Always reads one dword, so index counts dwords from the buffer's base offset.
Id EmitReadConstBuffer(EmitContext& ctx, uint32_t handle, Id index) {
    const BufferDefinition& buffer = ctx.buffers[handle];
    return ctx.OpLoad(ctx.u32_types[1], ElementPointer(ctx, buffer, kU32, FirstElement(ctx, buffer, kU32, index)));
}

// Tries the sources in order: the flat dword kept in the instruction's flags, then the dynamic
// read function if one was defined, then a constant 0. Only the dynamic function uses base and
// offset.
Id EmitReadConst(EmitContext& ctx, IR::Inst* inst, Id base, Id offset) {
    const uint32_t flat_dword = static_cast<uint32_t>(inst->Flags());
    if (flat_dword != 0) {
        return ctx.EmitFlatbufferLoad(ctx.Constant(ctx.u32_types[1], flat_dword));
    }
    if (ctx.read_const_dynamic.value != 0) {
        return ctx.OpFunctionCall(ctx.u32_types[1], ctx.read_const_dynamic, base, offset);
    }
    // A constant that was not flattened has no flat dword; flat dword 0 holds user data, not the constant.
    if (!ctx.warned_unflattened_read) {
        // The flag stays set in the context, so later reads of this kind emit 0 without logging
        // again.
        ctx.warned_unflattened_read = true;
        LOG_WARNING("Render.Recompiler", "Shader {:#x} reads a constant that was not flattened; it reads 0",
                    ctx.info.shader_hash);
    }
    return ctx.const_u32_zero;
}

// The u32 attributes that are the load of one built-in variable.
constexpr std::array<std::pair<IR::Attribute, Id EmitContext::*>, 8> kBuiltinAttributes{{
    {IR::Attribute::RenderTargetIndex, &EmitContext::layer},
    {IR::Attribute::PrimitiveId, &EmitContext::primitive_id},
    {IR::Attribute::SampleIndex, &EmitContext::sample_index},
    {IR::Attribute::LocalInvocationIndex, &EmitContext::local_invocation_index},
    {IR::Attribute::VertexId, &EmitContext::vertex_index},
    {IR::Attribute::InstanceId, &EmitContext::instance_index},
    {IR::Attribute::BaseVertex, &EmitContext::base_vertex},
    {IR::Attribute::BaseInstance, &EmitContext::base_instance},
}};

// Attributes in the table are plain loads; the switch handles the rest. component matters only for
// the two id vectors and the subgroup mask, and is ignored otherwise.
Id EmitGetAttributeU32(EmitContext& ctx, IR::Attribute attribute, uint32_t component) {
    const Id u32 = ctx.u32_types[1];
    for (const auto& [builtin_attribute, variable] : kBuiltinAttributes) {
        if (builtin_attribute == attribute) {
            return ctx.OpLoad(u32, ctx.*variable);
        }
    }
    const auto component_of = [&](Id vector) {
        const Id loaded = ctx.OpLoad(ctx.u32_types[3], vector);
        return ctx.OpCompositeExtract(u32, loaded, component);
    };
    const auto element_of = [&](Id array, Id index) {
        return ctx.OpLoad(u32, ctx.OpAccessChain(ctx.input_u32, array, index));
    };
    const bool is_hull = ctx.l_stage == SwStage::TessellationControl;
    switch (attribute) {
    case IR::Attribute::WorkgroupId:
        return component_of(ctx.workgroup_id);
    case IR::Attribute::LocalInvocationId:
        return component_of(ctx.local_invocation_id);
    case IR::Attribute::WorkgroupIndex:
        // Returned as it is, without a load: the context holds a computed value here, not a
        // variable.
        return ctx.workgroup_index;
    case IR::Attribute::InvocationId:
        ASSERT(ctx.l_stage == SwStage::Geometry || is_hull);
        // The new id is kept in the context so that later reads reuse it; an entry point may not
        // have two input variables with the same built-in.
        if (ctx.invocation_id.value == 0) {
            // Geometry shaders declare no invocation input of their own.
            ctx.invocation_id = ctx.DefineVariable(u32, spv::BuiltIn::InvocationId, spv::StorageClass::Input);
        }
        return ctx.OpLoad(u32, ctx.invocation_id);
    case IR::Attribute::PatchVertices:
        ASSERT(is_hull);
        return ctx.OpLoad(u32, ctx.patch_vertices);
    case IR::Attribute::PackedHullInvocationInfo: {
        // Bits 8-12 hold the control point; the relative patch id in bits 0-7 is 0, since Vulkan runs one patch
        // per invocation group. A pass-through hull shader reads the whole word as 0.
        ASSERT(is_hull);
        if (ctx.runtime_info.hs_info.IsPassThrough()) {
            return ctx.const_u32_zero;
        }
        const Id invocation = ctx.OpLoad(u32, ctx.invocation_id);
        // Control point 3 yields 0x300.
        return ctx.OpShiftLeftLogical(u32, invocation, ctx.Constant(u32, 8u));
    }
    case IR::Attribute::SampleMask:
        // The sample mask is an array of dwords; element 0 covers samples 0 to 31.
        return element_of(ctx.sample_mask_in, ctx.const_u32_zero);
    case IR::Attribute::SubgroupLtMask:
        // Each component covers 32 invocations, so component 1 holds the bits of invocations 32 to
        // 63.
        return element_of(ctx.subgroup_mask_lt, ctx.Constant(u32, component));
    default:
        UNREACHABLE_MSG("Read U32 attribute {}", attribute);
    }
}

// Registers and goto variables are gone once SSA is rebuilt after structuring.
void EmitRegisterAccess(EmitContext&) {
    UNREACHABLE_MSG("Unreachable instruction");
}

// Each use defines a matching load and store that share one descriptor and count, which keeps the
// two directions consistent.
#define SPIRV_BUFFER_ACCESS(name, access, count)                                                                \
    Id EmitLoadBuffer##name(EmitContext& ctx, IR::Inst*, uint32_t handle, Id index) {                           \
        return LoadBuffer(ctx, handle, index, access, count);                                                   \
    }                                                                                                           \
    void EmitStoreBuffer##name(EmitContext& ctx, IR::Inst*, uint32_t handle, Id index, Id value) {              \
        StoreBuffer(ctx, handle, index, value, access, count);                                                  \
    }
SPIRV_BUFFER_ACCESS(U8, kU8, 1)
SPIRV_BUFFER_ACCESS(U16, kU16, 1)
SPIRV_BUFFER_ACCESS(U32, kU32, 1)
SPIRV_BUFFER_ACCESS(U32x2, kU32, 2)
SPIRV_BUFFER_ACCESS(U32x3, kU32, 3)
SPIRV_BUFFER_ACCESS(U32x4, kU32, 4)
SPIRV_BUFFER_ACCESS(U64, kU64, 1)
SPIRV_BUFFER_ACCESS(F32, kF32, 1)
SPIRV_BUFFER_ACCESS(F32x2, kF32, 2)
SPIRV_BUFFER_ACCESS(F32x3, kF32, 3)
SPIRV_BUFFER_ACCESS(F32x4, kF32, 4)
#undef SPIRV_BUFFER_ACCESS

// Formatted accesses are lowered to raw ones before the back end runs.
Id EmitLoadBufferFormatF32(EmitContext&, IR::Inst*, uint32_t, Id) {
    UNREACHABLE_MSG("SPIR-V instruction");
}
void EmitStoreBufferFormatF32(EmitContext&, IR::Inst*, uint32_t, Id, Id) {
    UNREACHABLE_MSG("SPIR-V instruction");
}

}  // namespace Shader::Backend::SPIRV
