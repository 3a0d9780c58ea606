// Stage inputs and outputs: attribute reads and writes, tessellation attributes and patches.
#include "common/assert.h"
#include "shader_recompiler/backend/spirv/emit_spirv_instructions.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"

namespace Shader::Backend::SPIRV {

namespace {

// Attributes become array indices by subtracting the first enumerator of their run, so the sixth
// parameter gives 5 for input_attribs or output_attribs. That holds only while the parameter and
// render target enumerators stay consecutive.
constexpr uint32_t kParam0 = static_cast<uint32_t>(IR::Attribute::Param0);
constexpr uint32_t kParam31 = static_cast<uint32_t>(IR::Attribute::Param31);
constexpr uint32_t kRenderTarget0 = static_cast<uint32_t>(IR::Attribute::RenderTarget0);

// Both bounds belong to the range, so once this returns true a caller can subtract kParam0 without
// unsigned wraparound and gets an index from 0 to kParam31 - kParam0.
bool IsParam(IR::Attribute attribute) {
    const auto value = static_cast<uint32_t>(attribute);
    return value >= kParam0 && value <= kParam31;
}

Id U32(EmitContext& ctx, uint32_t value) {
    return ctx.Constant(ctx.u32_types[1], value);
}

// The chain's result type is input_f32, so the variable has to be a composite of floats in the
// Input storage class; an output or an integer input needs a different pointer type.
Id LoadF32Component(EmitContext& ctx, Id variable, uint32_t component) {
    return ctx.OpLoad(ctx.f32_types[1], ctx.OpAccessChain(ctx.input_f32, variable, U32(ctx, component)));
}

// The pointer an output attribute's component is written through, with the record it belongs to (if any).
std::pair<Id, const AttributeRecord*> OutputPointer(EmitContext& ctx, IR::Attribute attribute, uint32_t component) {
    const auto value = static_cast<uint32_t>(attribute);
    const auto record_pointer = [&](const AttributeRecord& record) -> std::pair<Id, const AttributeRecord*> {
        ASSERT(record.num_components != 0);
        // A one-component output is a scalar variable, and an access chain cannot index into a
        // scalar. Its id is returned as it is and component is ignored.
        if (record.num_components == 1) {
            return {record.ids[0], &record};
        }
        return {ctx.OpAccessChain(record.pointer_type, record.ids[0], U32(ctx, component)), &record};
    };
    if (IsParam(attribute)) {
        const uint32_t param = value - kParam0;
        // In the Local stage the parameters share one variable, out_attrs, indexed by parameter
        // and then component. No record describes it, and the nullptr makes EmitSetAttribute store
        // the float unchanged.
        if (ctx.stage == HwStage::Local) {
            const Id param_index = U32(ctx, param);
            const Id component_index = U32(ctx, component);
            return {ctx.OpAccessChain(ctx.output_f32, ctx.out_attrs, param_index, component_index), nullptr};
        }
        return record_pointer(ctx.output_attribs[param]);
    }
    // The upper bound is exclusive, which allows indices 0 to 7 into color_outputs. The record
    // goes back with the pointer so that an integer target can have its value bitcast before the
    // store.
    if (value >= kRenderTarget0 && value < kRenderTarget0 + 8) {
        return record_pointer(ctx.color_outputs[value - kRenderTarget0]);
    }
    switch (attribute) {
    case IR::Attribute::Depth:
        return {ctx.frag_depth, nullptr};
    case IR::Attribute::Position0:
        return {ctx.OpAccessChain(ctx.output_f32, ctx.output_position, U32(ctx, component)), nullptr};
    case IR::Attribute::ClipDistance:
        return {ctx.OpAccessChain(ctx.output_f32, ctx.clip_distances, U32(ctx, component)), nullptr};
    case IR::Attribute::CullDistance:
        return {ctx.OpAccessChain(ctx.output_f32, ctx.cull_distances, U32(ctx, component)), nullptr};
    // Layer and viewport index are scalar integers, so component plays no part here and
    // EmitSetAttribute has to bitcast the float value before storing it.
    case IR::Attribute::RenderTargetIndex:
        return {ctx.layer, nullptr};
    case IR::Attribute::ViewportIndex:
        return {ctx.output_viewport_index, nullptr};
    case IR::Attribute::PointSize:
        return {ctx.output_point_size, nullptr};
    case IR::Attribute::StencilRef:
        return {ctx.frag_stencil_ref, nullptr};
    case IR::Attribute::SampleMask:
        // SPIR-V declares the sample mask as an array of 32-bit words. Word 0 is the one written,
        // through a u32 pointer, so component is not used.
        return {ctx.OpAccessChain(ctx.output_u32, ctx.sample_mask_out, ctx.const_u32_zero), nullptr};
    default:
        UNREACHABLE_MSG("Write attribute {}", attribute);
    }
}

}  // namespace

// Parameters are looked up in input_attribs, and other attributes map to built-in variables. The
// vertex argument matters only for arrayed parameters and for Position0; the remaining cases
// ignore it.
Id EmitGetAttribute(EmitContext& ctx, IR::Attribute attribute, uint32_t component, uint32_t vertex) {
    const Id f32 = ctx.f32_types[1];
    if (IsParam(attribute)) {
        const AttributeRecord& record = ctx.input_attribs[static_cast<uint32_t>(attribute) - kParam0];
        Id value;
        if (record.is_array) {
            ASSERT(record.num_components >= 2);
            // With values already loaded, ids holds one composite value per vertex, and an extract
            // is enough because there is no pointer to chain through. Otherwise ids[0] is a single
            // arrayed variable, indexed by vertex first and component second.
            if (record.values_loaded) {
                value = ctx.OpCompositeExtract(record.component_type, record.ids[vertex], component);
            } else {
                // Creating the two constants in separate statements fixes the order of their ids;
                // as nested call arguments, C++ would leave that order unspecified.
                const Id vertex_index = U32(ctx, vertex);
                const Id component_index = U32(ctx, component);
                value = ctx.OpLoad(record.component_type, ctx.OpAccessChain(record.pointer_type, record.ids[0],
                                                                            vertex_index, component_index));
            }
        } else {
            // Both loads below go through ids[0] as a pointer, so a record holding loaded values
            // must not get here.
            ASSERT(!record.values_loaded);
            value = record.num_components > 1
                        ? ctx.OpLoad(record.component_type,
                                     ctx.OpAccessChain(record.pointer_type, record.ids[0], U32(ctx, component)))
                        : ctx.OpLoad(record.component_type, record.ids[0]);
        }
        // The IR sees attributes as floats, so integer inputs keep their bits instead of being
        // converted: integer 1 comes back as the float whose bits are 0x00000001, not as 1.0.
        return record.is_integer ? ctx.OpBitcast(f32, value) : value;
    }
    // The explicit vertex parameter extension wins when a device offers both; the KHR form is
    // chosen only in its absence.
    const bool khr = !ctx.profile.supports_explicit_vertex_parameter && ctx.profile.supports_fragment_barycentric;
    // The KHR built-in holds three weights where the console's attribute has two.
    const uint32_t bary_component = khr ? component + 1 : component;
    switch (attribute) {
    case IR::Attribute::Position0: {
        ASSERT(ctx.l_stage == SwStage::Geometry);
        // The indices go from the input vertex to member 0 of its block and then to the component.
        const Id vertex_index = U32(ctx, vertex);
        const Id component_index = U32(ctx, component);
        return ctx.OpLoad(f32, ctx.OpAccessChain(ctx.input_f32, ctx.gl_in, vertex_index, ctx.const_u32_zero,
                                                 component_index));
    }
    case IR::Attribute::FragCoord: {
        const Id coord = LoadF32Component(ctx, ctx.frag_coord, component);
        // Components 2 and 3 are depth and w rather than pixel positions, so the resolution scale
        // must not touch them.
        if (component >= 2) {
            return coord;
        }
        // Coordinates are scaled from the scene's render size to the console's native one.
        const Id u32 = ctx.u32_types[1];
        const Id pointer = ctx.TypePointer(spv::StorageClass::PushConstant, u32);
        // Member 12 of the push constants packs the width in the low 16 bits and the height in the
        // high 16. For 0x05A00A00, which is 2560 by 1440, x = 1280 becomes 1280 * 1920 / 2560 =
        // 960, and y = 720 becomes 720 * 1080 / 1440 = 540.
        const Id scene = ctx.OpLoad(u32, ctx.OpAccessChain(pointer, ctx.push_data_block, U32(ctx, 12)));
        const uint32_t native = component == 0 ? 1920 : 1080;
        const Id part = component == 0 ? ctx.OpBitwiseAnd(u32, scene, U32(ctx, 0xFFFF))
                                       : ctx.OpShiftRightLogical(u32, scene, U32(ctx, 16));
        // A zero half means no size was supplied. Selecting the native size then makes the scale
        // exactly 1 and keeps the division below away from zero.
        const Id is_unset = ctx.OpIEqual(ctx.bool_types[1], part, ctx.const_u32_zero);
        const Id dim = ctx.OpSelect(u32, is_unset, U32(ctx, native), part);
        const Id native_size = ctx.Constant(f32, static_cast<float>(native));
        const Id scale = ctx.OpFDiv(f32, native_size, ctx.OpConvertUToF(f32, dim));
        return ctx.OpFMul(f32, coord, scale);
    }
    case IR::Attribute::BaryCoordNoPersp:
        // The same variable serves both extensions and only the index moves: with KHR, component 0
        // reads weight 1 and component 1 reads weight 2.
        return LoadF32Component(ctx, ctx.bary_no_persp, bary_component);
    case IR::Attribute::BaryCoordNoPerspSample:
        return LoadF32Component(ctx, ctx.bary_no_persp_sample, bary_component);
    case IR::Attribute::BaryCoordSmooth:
        if (!khr) {
            return LoadF32Component(ctx, ctx.bary_smooth_amd, component);
        }
        return ctx.OpCompositeExtract(f32, ctx.OpLoad(ctx.f32_types[3], ctx.bary_coord), bary_component);
    case IR::Attribute::BaryCoordSmoothCentroid:
        if (!khr) {
            return LoadF32Component(ctx, ctx.bary_smooth_centroid_amd, component);
        }
        // The interpolation instructions take the input variable itself, not a loaded value, so
        // bary_coord must not go through OpLoad first.
        return ctx.OpCompositeExtract(f32, ctx.OpInterpolateAtCentroid(ctx.f32_types[3], ctx.bary_coord),
                                      bary_component);
    case IR::Attribute::BaryCoordSmoothSample:
        if (!khr) {
            return LoadF32Component(ctx, ctx.bary_smooth_sample_amd, component);
        }
        return ctx.OpCompositeExtract(
            f32, ctx.OpInterpolateAtSample(ctx.f32_types[3], ctx.bary_coord, ctx.OpLoad(ctx.u32_types[1], ctx.sample_index)),
            bary_component);
    // Yields the two weights multiplied by FragCoord.w, then FragCoord.w itself as component 2.
    // FragCoord.w holds 1/w, so a weight of 0.5 at w = 4 gives 0.5 * 0.25 = 0.125.
    case IR::Attribute::BaryCoordPullModel: {
        ASSERT_MSG(component <= 2, "Invalid BaryCoordPullModel component {}", component);
        // This tests the profile flag directly rather than khr, so every device without explicit
        // vertex parameters takes the computed path.
        if (ctx.profile.supports_explicit_vertex_parameter) {
            return LoadF32Component(ctx, ctx.bary_pull_model_amd, component);
        }
        const Id w = LoadF32Component(ctx, ctx.frag_coord, 3);
        if (component == 2) {
            return w;
        }
        const Id weight = ctx.OpCompositeExtract(f32, ctx.OpLoad(ctx.f32_types[3], ctx.bary_coord), component + 1);
        return ctx.OpFMul(f32, weight, w);
    }
    case IR::Attribute::TessellationEvaluationPointU:
        // U and V are separate attributes, so the coordinate index is fixed by the case and the
        // component argument is ignored.
        return LoadF32Component(ctx, ctx.tess_coord, 0);
    case IR::Attribute::TessellationEvaluationPointV:
        return LoadF32Component(ctx, ctx.tess_coord, 1);
    default:
        UNREACHABLE_MSG("Read attribute {}", attribute);
    }
}

Id EmitGetAttributeU1(EmitContext& ctx, IR::Attribute attribute, uint32_t component) {
    // The attributes handled here are scalar booleans, so no component other than 0 exists.
    ASSERT(component == 0);
    switch (attribute) {
    case IR::Attribute::IsHelperInvocation:
        return ctx.OpLoad(ctx.bool_types[1], ctx.helper_invocation);
    case IR::Attribute::IsFrontFace:
        return ctx.OpLoad(ctx.bool_types[1], ctx.front_facing);
    default:
        UNREACHABLE_MSG("Unsupported U1 attribute {}", attribute);
    }
}

void EmitSetAttribute(EmitContext& ctx, IR::Attribute attribute, Id value, uint32_t component) {
    // This check has to come before OutputPointer so that a device without stencil export never
    // refers to frag_stencil_ref; the write is dropped silently.
    if (attribute == IR::Attribute::StencilRef && !ctx.profile.has_stencil_export) {
        return;
    }
    const auto [pointer, record] = OutputPointer(ctx, attribute, component);
    Id stored = value;
    // OpStore requires the value's type to match the pointer's. Records state their own component
    // type, while built-ins without a record are matched by name: u32 for layer, viewport and
    // sample mask, s32 for stencil. Anything else is stored as a float.
    if (record != nullptr && record->is_integer) {
        stored = ctx.OpBitcast(record->component_type, value);
    } else if (attribute == IR::Attribute::RenderTargetIndex || attribute == IR::Attribute::ViewportIndex ||
               attribute == IR::Attribute::SampleMask) {
        stored = ctx.OpBitcast(ctx.u32_types[1], value);
    } else if (attribute == IR::Attribute::StencilRef) {
        stored = ctx.OpBitcast(ctx.s32_types[1], value);
    }
    ctx.OpStore(pointer, stored);
}

// The indices are ids rather than immediates, so the shader can compute vertex, attribute and
// component at run time.
Id EmitGetTessGenericAttribute(EmitContext& ctx, Id vertex, Id attribute, Id component) {
    return ctx.OpLoad(ctx.f32_types[1], ctx.OpAccessChain(ctx.input_f32, ctx.in_attrs, vertex, attribute, component));
}

// Reads back what control invocations wrote. The chain uses output_f32 because out_attrs lives in
// the Output storage class even when it is being read.
Id EmitReadTcsGenericOuputAttribute(EmitContext& ctx, Id vertex, Id attribute, Id component) {
    return ctx.OpLoad(ctx.f32_types[1], ctx.OpAccessChain(ctx.output_f32, ctx.out_attrs, vertex, attribute, component));
}

// The vertex index is not a parameter: it comes from invocation_id, so an invocation writes only
// its own vertex. Here out_attrs has three levels, against the two OutputPointer uses in the Local
// stage.
void EmitSetTcsGenericAttribute(EmitContext& ctx, Id value, Id attribute, Id component) {
    const Id invocation = ctx.OpLoad(ctx.u32_types[1], ctx.invocation_id);
    ctx.OpStore(ctx.OpAccessChain(ctx.output_f32, ctx.out_attrs, invocation, attribute, component), value);
}

Id EmitGetPatch(EmitContext& ctx, IR::Patch patch) {
    const auto value = static_cast<uint32_t>(patch);
    // Values 0 to 5 are the tessellation levels, which can be written but not read through here.
    // From 6 on, four consecutive values share one patch variable: 11 gives variable (11 - 6) / 4
    // = 1, component (11 - 6) % 4 = 1.
    ASSERT_MSG(value >= 6 && (value - 6) / 4 < ctx.patch_vars.size(), "Patch {}", value);
    // The control stage reads patch variables back as its own outputs, while other stages receive
    // them as inputs. The pointer's storage class must match the variable's.
    const Id pointer = ctx.l_stage == SwStage::TessellationControl ? ctx.output_f32 : ctx.input_f32;
    return ctx.OpLoad(ctx.f32_types[1],
                      ctx.OpAccessChain(pointer, ctx.patch_vars[(value - 6) / 4], U32(ctx, (value - 6) % 4)));
}

void EmitSetPatch(EmitContext& ctx, IR::Patch patch, Id value) {
    const auto index = static_cast<uint32_t>(patch);
    Id pointer;
    // The index >= 6 test must stay first, since index - 6 is unsigned and would wrap for the
    // tessellation levels.
    if (index >= 6 && (index - 6) / 4 < ctx.patch_vars.size()) {
        pointer = ctx.OpAccessChain(ctx.output_f32, ctx.patch_vars[(index - 6) / 4], U32(ctx, (index - 6) % 4));
    } else if (index <= 3) {
        pointer = ctx.OpAccessChain(ctx.output_f32, ctx.tess_level_outer, U32(ctx, index));
    } else if (index <= 5) {
        // Values 0 to 3 are the outer levels, so 4 and 5 become inner levels 0 and 1.
        pointer = ctx.OpAccessChain(ctx.output_f32, ctx.tess_level_inner, U32(ctx, index - 4));
    } else {
        UNREACHABLE_MSG("Patch {}", index);
    }
    ctx.OpStore(pointer, value);
}

}  // namespace Shader::Backend::SPIRV
