#include <algorithm>
#include <array>
#include <bit>
#include <span>

#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

namespace {

// Members of the push-data block read here.
constexpr uint32_t kXOffsetMember = 0;
constexpr uint32_t kXScaleMember = 2;
constexpr uint32_t kMotionParamMember = 11;

// The half viewport extent that window positions are converted with is capped here, whatever the device allows.
constexpr uint32_t kMaxHalfViewport = 8192;

// Projections with w this small are treated as invalid for motion: bit pattern of 1e-5f.
constexpr uint32_t kMinMotionW = 0x3727C5AC;

Id PushMember(EmitContext& ctx, Id type, uint32_t member) {
    const Id pointer = ctx.TypePointer(spv::StorageClass::PushConstant, type);
    return ctx.OpLoad(type, ctx.OpAccessChain(pointer, ctx.push_data_block, ctx.Constant(ctx.u32_types[1], member)));
}

// A load through a device address; the history slots and records are 16-byte aligned.
Id LoadPhysical(EmitContext& ctx, Id type, Id address) {
    const Id pointer = ctx.TypePointer(spv::StorageClass::PhysicalStorageBuffer, type);
    return ctx.OpLoad(type, ctx.OpConvertUToPtr(pointer, address), spv::MemoryAccessMask::Aligned, 16u);
}

// base + u64(slot) * 16: the address of one history slot.
Id SlotAddress(EmitContext& ctx, uint64_t base, Id slot) {
    const Id u64 = ctx.u64_type;
    const Id wide_slot = ctx.OpUConvert(u64, slot);
    const Id offset = ctx.OpIMul(u64, wide_slot, ctx.Constant(u64, uint64_t{16}));
    return ctx.OpIAdd(u64, ctx.Constant(u64, base), offset);
}

// Opens a selection on `condition`: the taken block is current on return; the caller branches to the merge.
Id OpenSelection(EmitContext& ctx, Id condition, Id merge) {
    const Id taken = ctx.OpLabel();
    ctx.OpSelectionMerge(merge, spv::SelectionControlMask::MaskNone);
    ctx.OpBranchConditional(condition, taken, merge);
    ctx.current_label = ctx.AddLabel(taken);
    return taken;
}

void CloseSelection(EmitContext& ctx, Id merge) {
    ctx.OpBranch(merge);
    ctx.current_label = ctx.AddLabel(merge);
}

// Records this frame's clip-space position in the history and passes it on with last frame's position. The
// draw's record says which slots belong to its vertices; a vertex outside them neither writes nor reads.
void EmitVertexObjectMotion(EmitContext& ctx) {
    const Id u32 = ctx.u32_types[1];
    const Id u32x4 = ctx.u32_types[4];
    const Id f32 = ctx.f32_types[1];
    const Id f32x4 = ctx.f32_types[4];
    const Id u64 = ctx.u64_type;
    const Id boolean = ctx.bool_types[1];
    const auto component = [&](Id type, Id vector, uint32_t index) {
        return ctx.OpCompositeExtract(type, vector, index);
    };

    const Id pos = ctx.OpLoad(f32x4, ctx.output_position);
    const Id param = PushMember(ctx, u32, kMotionParamMember);
    const Id wide_param = ctx.OpUConvert(u64, param);
    const Id record_offset = ctx.OpIMul(u64, wide_param, ctx.Constant(u64, uint64_t{32}));
    // The record's second half is at the address + 16, folded into the embedded constant.
    const auto record_half = [&](uint64_t offset) {
        const Id base = ctx.Constant(u64, ctx.motion_params_address + offset);
        return LoadPhysical(ctx, u32x4, ctx.OpIAdd(u64, base, record_offset));
    };
    const Id r0 = record_half(0);
    const Id r1 = record_half(16);
    const Id write_base = component(u32, r0, 0);
    const Id read_base = component(u32, r0, 1);
    const Id vertex_count = component(u32, r0, 2);
    const Id flags = component(u32, r0, 3);

    // Indices below the first vertex or instance wrap around and fail the range test.
    const Id vertex_index = ctx.OpLoad(u32, ctx.vertex_index);
    const Id vertex = ctx.OpISub(u32, vertex_index, component(u32, r1, 0));
    const Id instance_index = ctx.OpLoad(u32, ctx.instance_index);
    const Id instance = ctx.OpISub(u32, instance_index, component(u32, r1, 1));
    const Id vertex_in_range = ctx.OpULessThan(boolean, vertex, vertex_count);
    const Id instance_in_range = ctx.OpULessThan(boolean, instance, component(u32, r1, 2));
    const Id in_range = ctx.OpLogicalAnd(boolean, vertex_in_range, instance_in_range);
    const Id slot = ctx.OpIAdd(u32, vertex, ctx.OpIMul(u32, instance, vertex_count));
    const auto flag = [&](uint32_t bit) {
        const Id masked = ctx.OpBitwiseAnd(u32, flags, ctx.Constant(u32, bit));
        const Id set = ctx.OpINotEqual(boolean, masked, ctx.const_u32_zero);
        return ctx.OpLogicalAnd(boolean, in_range, set);
    };
    const Id write = flag(1);
    const Id read = flag(2);

    const Id after_write = ctx.OpLabel();
    OpenSelection(ctx, write, after_write);
    {
        // Single-word relaxed exchanges at device scope: other draws may write other slots meanwhile.
        const Id address = SlotAddress(ctx, ctx.motion_positions_address, ctx.OpIAdd(u32, write_base, slot));
        const Id word_pointer = ctx.TypePointer(spv::StorageClass::PhysicalStorageBuffer, u32);
        const Id device_scope = ctx.Constant(u32, static_cast<uint32_t>(spv::Scope::Device));
        for (uint32_t k = 0; k < 4; ++k) {
            const Id word_address = k == 0 ? address : ctx.OpIAdd(u64, address, ctx.Constant(u64, uint64_t{4} * k));
            const Id word = ctx.OpConvertUToPtr(word_pointer, word_address);
            const Id bits = ctx.OpBitcast(u32, component(f32, pos, k));
            ctx.OpAtomicExchange(u32, word, device_scope, ctx.const_u32_zero, bits);
        }
    }
    CloseSelection(ctx, after_write);

    const Id skipped_read = ctx.current_label;
    const Id after_read = ctx.OpLabel();
    const Id read_block = OpenSelection(ctx, read, after_read);
    const Id history = LoadPhysical(ctx, f32x4, SlotAddress(ctx, ctx.motion_positions_address,
                                                             ctx.OpIAdd(u32, read_base, slot)));
    CloseSelection(ctx, after_read);
    const Id previous = ctx.OpPhi(f32x4, history, read_block, pos, skipped_read);

    // z of the previous position says whether it came from the history.
    const Id valid = ctx.OpSelect(f32, read, ctx.Constant(f32, 1.0f), ctx.const_f32_zero);
    ctx.OpStore(ctx.motion_cur_out, pos);
    ctx.OpStore(ctx.motion_prev_out, ctx.OpCompositeInsert(f32x4, valid, previous, 2u));
}

// The screen-space motion from last frame's projection to this one's, in pixels of the push data's scale.
void EmitFragmentObjectMotion(EmitContext& ctx) {
    const Id f32 = ctx.f32_types[1];
    const Id f32x4 = ctx.f32_types[4];
    const Id boolean = ctx.bool_types[1];
    const auto component = [&](Id vector, uint32_t index) { return ctx.OpCompositeExtract(f32, vector, index); };

    const Id cur = ctx.OpLoad(f32x4, ctx.motion_cur_in);
    const Id prev = ctx.OpLoad(f32x4, ctx.motion_prev_in);
    const Id cur_w = component(cur, 3);
    const Id prev_w = component(prev, 3);
    const auto delta = [&](uint32_t axis) {
        const Id scale = PushMember(ctx, f32, kXScaleMember + axis);
        const Id prev_projected = ctx.OpFDiv(f32, component(prev, axis), prev_w);
        const Id cur_projected = ctx.OpFDiv(f32, component(cur, axis), cur_w);
        const Id moved = ctx.OpFSub(f32, prev_projected, cur_projected);
        return ctx.OpFMul(f32, moved, scale);
    };
    const Id dx = delta(0);
    const Id dy = delta(1);
    const Id min_w = ctx.Constant(f32, std::bit_cast<float>(kMinMotionW));
    const Id prev_valid = ctx.OpFOrdGreaterThan(boolean, prev_w, min_w);
    const Id cur_valid = ctx.OpFOrdGreaterThan(boolean, cur_w, min_w);
    const Id valid = ctx.OpLogicalAnd(boolean, prev_valid, cur_valid);
    const auto if_valid = [&](Id value) { return ctx.OpSelect(f32, valid, value, ctx.const_f32_zero); };
    const Id x = if_valid(dx);
    const Id y = if_valid(dy);
    const Id z = if_valid(component(prev, 2));
    const Id depth = component(ctx.OpLoad(f32x4, ctx.frag_coord), 2);
    ctx.OpStore(ctx.motion_vector, ctx.OpCompositeConstruct(f32x4, x, y, z, depth));
}

}  // namespace

void ConvertDepthMode(EmitContext& ctx);
void ConvertPositionToClipSpace(EmitContext& ctx);

void EmitPrologue(EmitContext& ctx) {
    if (ctx.stage == HwStage::Fragment) {
        ctx.DefineAmdPerVertexAttribs();
    }
    // The workgroup index combines the WorkgroupId and NumWorkgroups built-ins, which only compute shaders
    // declare; only compute shaders read it (their shared memory moved to a storage buffer).
    if (ctx.l_stage == SwStage::Compute &&
        ctx.info.attribute_loads[static_cast<size_t>(IR::Attribute::WorkgroupIndex)] != 0) {
        ctx.DefineWorkgroupIndex();
    }
    ctx.DefineBufferProperties();
}

void EmitEpilogue(EmitContext& ctx) {
    if (ctx.motion_cur_out.value != 0) {
        EmitVertexObjectMotion(ctx);
    }
    if (ctx.motion_vector.value != 0) {
        EmitFragmentObjectMotion(ctx);
    }
    if (ctx.stage != HwStage::Vertex) {
        return;
    }
    if (ctx.runtime_info.hw_vs_info.remap_depth) {
        ConvertDepthMode(ctx);
    }
    if (ctx.runtime_info.hw_vs_info.screen_space_position) {
        ConvertPositionToClipSpace(ctx);
    }
}

// The console clips depth to -w..w; Vulkan wants 0..w.
void ConvertDepthMode(EmitContext& ctx) {
    const Id f32 = ctx.f32_types[1];
    const Id f32x4 = ctx.f32_types[4];
    const Id pos = ctx.OpLoad(f32x4, ctx.output_position);
    const Id z = ctx.OpCompositeExtract(f32, pos, 2u);
    const Id w = ctx.OpCompositeExtract(f32, pos, 3u);
    const Id sum = ctx.OpFAdd(f32, z, w);
    const Id remapped = ctx.OpFMul(f32, sum, ctx.Constant(f32, 0.5f));
    ctx.OpStore(ctx.output_position, ctx.OpCompositeInsert(f32x4, remapped, pos, 2u));
}

// With the clipper bypassed the shader writes window coordinates; bring x and y back to clip space through the
// viewport transform in the push data.
void ConvertPositionToClipSpace(EmitContext& ctx) {
    ASSERT_MSG(ctx.info.attribute_stores[static_cast<size_t>(IR::Attribute::ViewportIndex)] == 0,
               "Multi-viewport with shader clip space conversion not yet implemented.");
    const Id f32 = ctx.f32_types[1];
    const Id f32x4 = ctx.f32_types[4];
    const Id pos = ctx.OpLoad(f32x4, ctx.output_position);
    const std::array<uint32_t, 2> limits{ctx.profile.max_viewport_width, ctx.profile.max_viewport_height};
    const std::array<Id, 2> offsets{PushMember(ctx, f32, kXOffsetMember), PushMember(ctx, f32, kXOffsetMember + 1)};
    const std::array<Id, 2> scales{PushMember(ctx, f32, kXScaleMember), PushMember(ctx, f32, kXScaleMember + 1)};
    std::array<Id, 4> converted;
    for (uint32_t axis = 0; axis < 2; ++axis) {
        const float half = static_cast<float>(std::min(limits[axis] >> 1, kMaxHalfViewport));
        const Id coordinate = ctx.OpCompositeExtract(f32, pos, axis);
        const Id scaled = ctx.OpFAdd(f32, ctx.OpFMul(f32, coordinate, scales[axis]), offsets[axis]);
        const Id normalised = ctx.OpFDiv(f32, scaled, ctx.Constant(f32, half));
        converted[axis] = ctx.OpFSub(f32, normalised, ctx.Constant(f32, 1.0f));
    }
    converted[2] = ctx.OpCompositeExtract(f32, pos, 2u);
    converted[3] = ctx.OpCompositeExtract(f32, pos, 3u);
    ctx.OpStore(ctx.output_position, ctx.OpCompositeConstruct(f32x4, converted));
}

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

void EmitEmitVertex(EmitContext&, const IR::Value&) {
    UNREACHABLE_MSG("Geometry streams");
}

void EmitEndPrimitive(EmitContext&, const IR::Value&) {
    UNREACHABLE_MSG("Geometry streams");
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
    const Id scope = ctx.Constant(ctx.u32_types[1], static_cast<uint32_t>(spv::Scope::Subgroup));
    return ctx.OpReadClockKHR(ctx.u64_type, scope);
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
