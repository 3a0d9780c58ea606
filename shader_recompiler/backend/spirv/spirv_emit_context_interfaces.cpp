// The stage interfaces of the graphics stages: built-ins, attribute inputs and outputs, tessellation arrays and
// patches, and the geometry input block.
#include <algorithm>

#include <fmt/format.h>

#include "common/assert.h"
#include "shader_recompiler/backend/spirv/spirv_emit_context.h"
#include "shader_recompiler/frontend/fetch_shader.h"
#include "video_core/amdgpu/pixel_format.h"

namespace Shader::Backend::SPIRV {

namespace {

// Declares the variables through which graphics stages exchange data and records how to access
// them. DefineGraphicsInputs picks the inputs by logical stage and hands fragment and vertex
// shaders to their own methods, while fragment and tessellation control outputs have a method
// each. Most optional variables are declared only if info reports a read or a store. Attribute
// records pair a variable with the pointer and component type that later loads and stores need.
// Locations must agree between stages, so the tessellation stages put per-vertex vectors first and
// patch vectors after them.
constexpr auto kInput = spv::StorageClass::Input;
constexpr auto kOutput = spv::StorageClass::Output;

// Rounds bytes up to whole four-component vectors: 20 bytes need 2. A stride of 0 gives 0, which
// the callers take to mean that there is no array to declare.
uint32_t Vec4Count(uint32_t bytes) {
    return (bytes + 15) / 16;
}

// Vertices per input primitive of a geometry shader, by the console's primitive type.
uint32_t NumVertices(uint32_t primitive) {
    // The result sizes both gl_in and the arrays of per-vertex attributes, so an unknown primitive
    // stops here rather than giving arrays of a guessed length.
    switch (primitive) {
    case 1:
        return 1;
    case 2:
    case 3:
        return 2;
    case 4:
    case 6:
    case 17:
        return 3;
    case 10:
        return 4;
    case 12:
        return 6;
    default:
        UNREACHABLE_MSG("Unknown geometry input primitive {}", primitive);
    }
}

}  // namespace

// Picks the family an attribute is declared with. Formats other than Sint and Uint reach the
// shader as floats. GetAttributeInfo splits the formats the same way, and the two must stay in
// step or a pointer type would not fit its variable.
const TypeFamily& GetAttributeType(EmitContext& ctx, AmdGpu::NumberFormat format) {
    return format == AmdGpu::NumberFormat::Sint   ? ctx.s32_types
           : format == AmdGpu::NumberFormat::Uint ? ctx.u32_types
                                                  : ctx.f32_types;
}

// Fills the access record for a variable that already exists. The pointer type addresses a single
// component and depends on the direction, because input and output are separate storage classes.
AttributeRecord EmitContext::GetAttributeInfo(AmdGpu::NumberFormat format, Id id, uint32_t num_components,
                                              bool output, bool loaded, bool array) {
    AttributeRecord record;
    record.ids[0] = id;
    record.num_components = num_components;
    record.values_loaded = loaded;
    record.is_array = array;
    switch (format) {
    case AmdGpu::NumberFormat::Sint:
        record.pointer_type = output ? output_s32 : input_s32;
        record.component_type = s32_types[1];
        record.is_integer = true;
        break;
    case AmdGpu::NumberFormat::Uint:
        record.pointer_type = output ? output_u32 : input_u32;
        record.component_type = u32_types[1];
        record.is_integer = true;
        break;
    default:
        record.pointer_type = output ? output_f32 : input_f32;
        record.component_type = f32_types[1];
        break;
    }
    return record;
}

// Declares a variable matched between stages by location. It passes no built-in, as a variable
// carries either a location or a built-in. An empty name leaves it unnamed.
Id EmitContext::DefineLocation(Id type, spv::StorageClass storage, uint32_t location, std::string_view name) {
    const Id variable = DefineVariable(type, std::nullopt, storage);
    Decorate(variable, spv::Decoration::Location, location);
    if (!name.empty()) {
        Name(variable, name);
    }
    return variable;
}

// Declares what the fragment shader reads: built-ins first, then barycentrics by the extension
// available, then the interpolated attributes and the clip distance vector.
void EmitContext::DefineFragmentInputs() {
    const Id u32 = u32_types[1];
    const Id f32x2 = f32_types[2];
    const Id f32x3 = f32_types[3];
    // The AMD extension wins if both are present. With neither, the loop over the barycentrics
    // below declares nothing.
    const bool amd = profile.supports_explicit_vertex_parameter;
    const bool khr = !amd && profile.supports_fragment_barycentric;
    // The KHR route has no pull-model built-in, so reading that attribute without the AMD
    // extension brings in the fragment position as well.
    if (runtime_info.fs_info.object_motion || IsRead(IR::Attribute::FragCoord) ||
        (IsRead(IR::Attribute::BaryCoordPullModel) && !amd)) {
        frag_coord = DefineVariable(f32_types[4], spv::BuiltIn::FragCoord, kInput);
    }
    if (IsComponentRead(IR::Attribute::IsFrontFace, 0)) {
        front_facing = DefineVariable(bool_types[1], spv::BuiltIn::FrontFacing, kInput);
    }
    if (IsRead(IR::Attribute::RenderTargetIndex)) {
        // Vulkan requires integer inputs of a fragment shader to be flat, as they cannot be
        // interpolated. The sample index below is flat for the same reason.
        layer = Decorate(DefineVariable(u32, spv::BuiltIn::Layer, kInput), spv::Decoration::Flat);
    }
    // Two places may ask for the sample index, so the check for a zero id keeps it from being
    // declared twice. Having this built-in in the interface makes the shader run once per sample,
    // which is why it is declared only on demand.
    const auto define_sample_index = [&] {
        if (sample_index.value == 0) {
            sample_index = Decorate(DefineVariable(u32, spv::BuiltIn::SampleId, kInput), spv::Decoration::Flat);
        }
    };
    if (IsComponentRead(IR::Attribute::SampleIndex, 0)) {
        define_sample_index();
    }
    if (IsComponentRead(IR::Attribute::IsHelperInvocation, 0)) {
        helper_invocation = DefineVariable(bool_types[1], spv::BuiltIn::HelperInvocation, kInput);
    }
    if (IsComponentRead(IR::Attribute::SampleMask, 0)) {
        // The sample mask built-in has to be an array of integers. One 32-bit word covers up to 32
        // samples.
        sample_mask_in = DefineVariable(TypeArray(u32, const_u32_one), spv::BuiltIn::SampleMask, kInput);
    }
    // Several smooth attributes share this one variable on the KHR route, so it is created at the
    // first request only.
    const auto bary_khr = [&] {
        if (bary_coord.value == 0) {
            bary_coord = DefineVariable(f32x3, spv::BuiltIn::BaryCoordKHR, kInput);
        }
    };
    struct Bary {
        IR::Attribute attribute;
        // The member to fill. On the KHR route the no-perspective attributes are stored in the
        // same member, so its name does not tell which extension is in use.
        Id EmitContext::*amd_member;
        spv::BuiltIn amd_builtin;
        Id amd_type;
    };
    const std::array<Bary, 6> barys{{
        {IR::Attribute::BaryCoordSmooth, &EmitContext::bary_smooth_amd, spv::BuiltIn::BaryCoordSmoothAMD, f32x2},
        {IR::Attribute::BaryCoordPullModel, &EmitContext::bary_pull_model_amd, spv::BuiltIn::BaryCoordPullModelAMD,
         f32x3},
        {IR::Attribute::BaryCoordSmoothCentroid, &EmitContext::bary_smooth_centroid_amd,
         spv::BuiltIn::BaryCoordSmoothCentroidAMD, f32x2},
        {IR::Attribute::BaryCoordSmoothSample, &EmitContext::bary_smooth_sample_amd,
         spv::BuiltIn::BaryCoordSmoothSampleAMD, f32x2},
        {IR::Attribute::BaryCoordNoPersp, &EmitContext::bary_no_persp, spv::BuiltIn::BaryCoordNoPerspAMD, f32x2},
        {IR::Attribute::BaryCoordNoPerspSample, &EmitContext::bary_no_persp_sample,
         spv::BuiltIn::BaryCoordNoPerspSampleAMD, f32x2},
    }};
    for (const Bary& bary : barys) {
        if (!IsRead(bary.attribute)) {
            continue;
        }
        if (amd) {
            this->*bary.amd_member = DefineVariable(bary.amd_type, bary.amd_builtin, kInput);
        } else if (khr) {
            const bool no_persp = bary.attribute == IR::Attribute::BaryCoordNoPersp ||
                                  bary.attribute == IR::Attribute::BaryCoordNoPerspSample;
            if (no_persp) {
                // The KHR built-in has three components where the AMD one has two. Code that reads
                // this member must know which route was taken.
                this->*bary.amd_member = DefineVariable(f32x3, spv::BuiltIn::BaryCoordNoPerspKHR, kInput);
            } else {
                bary_khr();
                // The KHR variable is shared with the other smooth attributes. Declaring the
                // sample index as well makes the shader run per sample.
                if (bary.attribute == IR::Attribute::BaryCoordSmoothSample) {
                    define_sample_index();
                }
            }
        }
    }

    const auto& fs = runtime_info.fs_info;
    const uint32_t clip_inputs = fs.clip_distance_inputs;
    // Clip distance inputs are counted in num_inputs but handled separately. With 5 inputs of
    // which 1 is for clipping, 4 remain; the comparison keeps the subtraction from wrapping and
    // the minimum keeps the loop inside the records.
    const uint32_t count = std::min<uint32_t>(fs.num_inputs >= clip_inputs ? fs.num_inputs - clip_inputs : 0,
                                              static_cast<uint32_t>(input_attribs.size()));
    for (uint32_t i = 0; i < count; ++i) {
        const auto& input = fs.inputs[i];
        // An input with a default value has no variable behind it, and its record stays as it was.
        if (input.IsDefault()) {
            continue;
        }
        const InputInterpolation interpolation = info.input_interpolation[i];
        const bool per_vertex = interpolation.primary == InterpQualifier::PerVertex;
        // Clip inputs take the first locations, so ordinary ones move up by their number:
        // parameter 2 with one clip input is read from location 3. The record index i does not
        // move.
        const uint32_t location = input.param_index + clip_inputs;
        // The KHR extension exposes the three vertices of the triangle as an array. The AMD one
        // keeps a plain vector and selects the vertex with an instruction.
        const Id type = per_vertex && khr ? TypeArray(f32_types[4], Constant(u32, 3u)) : f32_types[4];
        const Id variable = DefineLocation(type, kInput, location,
                                           per_vertex && khr ? fmt::format("fs_in_attr{}_p", i)
                                                             : fmt::format("fs_in_attr{}", i));
        switch (interpolation.primary) {
        case InterpQualifier::Smooth:
            break;
        case InterpQualifier::PerVertex:
            Decorate(variable, amd ? spv::Decoration::ExplicitInterpAMD : spv::Decoration::PerVertexKHR);
            break;
        case InterpQualifier::Flat:
            Decorate(variable, spv::Decoration::Flat);
            break;
        default:
            Decorate(variable, spv::Decoration::NoPerspective);
            break;
        }
        // The auxiliary qualifier is independent of the primary one, so for instance an input can
        // be both NoPerspective and Centroid.
        if (interpolation.auxiliary != InterpQualifier::None) {
            Decorate(variable, interpolation.auxiliary == InterpQualifier::Centroid ? spv::Decoration::Centroid
                                                                                    : spv::Decoration::Sample);
        }
        // Fragment inputs are recorded as four floats. The per-vertex flag is set on the AMD route
        // too, although the variable there is not an array.
        input_attribs[i] = {{variable}, input_f32, f32_types[1], 4, false, false, per_vertex};
    }
    // The clip distances arrive as one vector at location 0, which the shift above left free. They
    // are recorded in the slot after the ordinary inputs, and left out when those already fill the
    // records.
    if (clip_inputs != 0 && count < input_attribs.size()) {
        const Id variable = DefineLocation(f32_types[4], kInput, 0, "cldist_attr0");
        input_attribs[count] = {{variable}, input_f32, f32_types[1], 4, false, false, false};
    }
}

// Dispatches on the logical stage, since the hardware stage alone does not say what kind of shader
// is being built. Stages without a case get no inputs here.
void EmitContext::DefineGraphicsInputs() {
    const Id u32 = u32_types[1];
    switch (l_stage) {
    case SwStage::Fragment:
        DefineFragmentInputs();
        break;
    case SwStage::TessellationControl: {
        invocation_id = DefineVariable(u32, spv::BuiltIn::InvocationId, kInput);
        patch_vertices = DefineVariable(u32, spv::BuiltIn::PatchVertices, kInput);
        primitive_id = DefineVariable(u32, spv::BuiltIn::PrimitiveId, kInput);
        const uint32_t vectors = Vec4Count(runtime_info.hs_info.input_cp_stride);
        if (vectors > 0) {
            const Id vertex = TypeArray(f32_types[4], Constant(u32, vectors));
            // Indexed by control point, then by vector. A stride of 40 bytes gives 3 vectors for
            // each of 32 points. The 32 is only the bound of the array; the real number of points
            // in a patch comes from patch_vertices.
            in_attrs = DefineLocation(TypeArray(vertex, Constant(u32, 32u)), kInput, 0, "in_attrs");
        }
        break;
    }
    case SwStage::TessellationEval: {
        tess_coord = DefineVariable(f32_types[3], spv::BuiltIn::TessCoord, kInput);
        primitive_id = DefineVariable(u32, spv::BuiltIn::PrimitiveId, kInput);
        // The stride is that of the control stage's output, since its out_attrs is what arrives
        // here. Both sides must compute the same number of vectors or the patch locations no
        // longer meet.
        const uint32_t vectors = Vec4Count(runtime_info.ds_info.output_cp_stride);
        if (vectors > 0) {
            const Id vertex = TypeArray(f32_types[4], Constant(u32, vectors));
            in_attrs = DefineLocation(TypeArray(vertex, Constant(u32, 32u)), kInput, 0, "in_attrs");
        }
        for (uint32_t patch = 0; patch < patch_vars.size(); ++patch) {
            // The mask says which patch vectors exist. Locations follow the patch number and leave
            // gaps for unused ones: with 3 per-vertex vectors, patch 2 is at location 5 whether or
            // not patch 1 is used.
            if ((info.patch_mask >> patch & 1) != 0) {
                patch_vars[patch] =
                    Decorate(DefineLocation(f32_types[4], kInput, vectors + patch, fmt::format("patch_in{}", patch)),
                             spv::Decoration::Patch);
            }
        }
        break;
    }
    case SwStage::Vertex:
        DefineVertexAttributes();
        break;
    case SwStage::Geometry: {
        primitive_id = DefineVariable(u32, spv::BuiltIn::PrimitiveId, kInput);
        const Id f32 = f32_types[1];
        // The member order here must match the names and built-ins in the two arrays below, which
        // decorate the members by index.
        const Id block = TypeStruct(f32_types[4], f32, TypeArray(f32, const_u32_one));
        Name(block, "gl_PerVertex");
        static constexpr std::array<std::string_view, 3> kMembers{"gl_Position", "gl_PointSize", "gl_ClipDistance"};
        static constexpr std::array kBuiltins{spv::BuiltIn::Position, spv::BuiltIn::PointSize,
                                              spv::BuiltIn::ClipDistance};
        for (uint32_t member = 0; member < 3; ++member) {
            MemberName(block, member, kMembers[member]);
            MemberDecorate(block, member, spv::Decoration::BuiltIn, kBuiltins[member]);
        }
        Decorate(block, spv::Decoration::Block);
        const uint32_t vertices = NumVertices(runtime_info.gs_info.input_primitive);
        // One block for each vertex of the input primitive, so the vertex index comes first in an
        // access.
        gl_in = DefineVariable(TypeArray(block, Constant(u32, vertices)), std::nullopt, kInput);
        Name(gl_in, "gl_in");
        // One vector fewer than the ES-to-GS vertex size; the register value is guest data, so the count is
        // computed signed and kept inside the 32 attribute records.
        const int32_t wanted = static_cast<int32_t>(runtime_info.gs_info.input_vertex_dwords / 4) - 2;
        // A vertex of 16 dwords is 4 vectors, which leaves 3 attributes. A size of 0 comes out as
        // -1 and is clamped to no attributes.
        const int32_t count = std::clamp(wanted + 1, 0, static_cast<int32_t>(input_attribs.size()));
        for (int32_t param = 0; param < count; ++param) {
            // Each attribute is an array over the vertices of the primitive, and its record is
            // marked as such so that loads add the vertex index.
            const Id type = TypeArray(f32_types[4], Constant(u32, vertices));
            const Id variable =
                DefineLocation(type, kInput, static_cast<uint32_t>(param), fmt::format("gs_in_attr{}", param));
            input_attribs[param] = {{variable}, input_f32, f32_types[1], 4, false, false, true};
        }
        break;
    }
    default:
        break;
    }
}

// Declares the vertex inputs found in the fetch shader. Without one there is nothing to declare.
void EmitContext::DefineVertexAttributes() {
    const std::optional<Gcn::FetchShaderData> fetch = Gcn::ParseFetchShader(info);
    if (!fetch) {
        return;
    }
    for (const Gcn::VertexAttribute& attribute : fetch->attributes) {
        const uint32_t semantic = attribute.attribute_index;
        // The semantic number is both the location and the record index, and it comes from guest
        // code, so it is checked before use.
        ASSERT(semantic < input_attribs.size());
        const AmdGpu::Buffer sharp = attribute.GetSharp(info);
        // The type follows the buffer descriptor, because Vulkan requires the shader input to
        // match the vertex format in being float, signed or unsigned.
        const AmdGpu::NumberFormat format = EffectiveNumberFormat(static_cast<AmdGpu::NumberFormat>(sharp.NumberFormat()), sharp.DataFormat());
        const Id type = GetAttributeType(*this, format)[4];
        const std::string name = attribute.index_vgpr == 0 ? fmt::format("vs_in_attr{}", semantic)
                                                           : fmt::format("vs_instance_attr{}", semantic);
        const Id variable = DefineLocation(type, kInput, semantic, name);
        // Four components are declared whatever the format holds; vertex fetch fills in those the
        // buffer lacks.
        input_attribs[semantic] = GetAttributeInfo(format, variable, 4, false, false, false);
    }
}

// Declares the depth, sample mask, stencil and colour outputs the shader stores to, and the motion
// vector if a location is left for it.
void EmitContext::DefineFragmentOutputs() {
    const auto& fs = runtime_info.fs_info;
    if (IsComponentStored(IR::Attribute::Depth, 0)) {
        frag_depth = DefineVariable(f32_types[1], spv::BuiltIn::FragDepth, kOutput);
    }
    if (IsComponentStored(IR::Attribute::SampleMask, 0)) {
        sample_mask_out = DefineVariable(TypeArray(u32_types[1], const_u32_one), spv::BuiltIn::SampleMask, kOutput);
    }
    // Without device support the stencil output stays undeclared even if the shader stores it, so
    // code that emits the store has to check the same profile flag.
    if (IsComponentStored(IR::Attribute::StencilRef, 0) && profile.has_stencil_export) {
        frag_stencil_ref = DefineVariable(s32_types[1], spv::BuiltIn::FragStencilRefEXT, kOutput);
    }
    uint32_t color_count = 0;
    for (uint32_t target = 0; target < color_outputs.size(); ++target) {
        // Adding the target number to RenderTarget0 relies on the render target attributes having
        // consecutive values.
        if (!IsStored(static_cast<IR::Attribute>(static_cast<uint32_t>(IR::Attribute::RenderTarget0) + target))) {
            continue;
        }
        // The number format sits in bits 6 to 9 of the word: 0x140 shifted right by 6 and masked
        // gives 5.
        const auto format = static_cast<AmdGpu::NumberFormat>((fs.color_exports[target].format_word >> 6) & 0xF);
        const AmdGpu::NumberFormat family = format == AmdGpu::NumberFormat::Sint || format == AmdGpu::NumberFormat::Uint
                                                ? format
                                                : AmdGpu::NumberFormat::Float;
        const Id variable = DefineVariable(GetAttributeType(*this, family)[4], std::nullopt, kOutput);
        // In dual source blending both outputs go to location 0 and the Index decoration tells the
        // two blend sources apart, so the targets have to be 0 and 1.
        if (fs.dual_source_blending) {
            Decorate(variable, spv::Decoration::Location, 0u);
            Decorate(variable, spv::Decoration::Index, target);
        } else {
            Decorate(variable, spv::Decoration::Location, target);
        }
        Name(variable, fmt::format("frag_color{}", target));
        color_outputs[target] = GetAttributeInfo(family, variable, 4, true, false, false);
        ++color_count;
    }
    // A component count of 0 shows that the loop above did not use target 7, so this check must
    // come after it. The current and previous positions are read from two consecutive locations.
    if (fs.object_motion && color_outputs[7].num_components == 0) {
        motion_vector = DefineLocation(f32_types[4], kOutput, 7, "motion_vector");
        motion_cur_in = DefineLocation(f32_types[4], kInput, fs.motion_location, "");
        motion_prev_in = DefineLocation(f32_types[4], kInput, fs.motion_location + 1u, "");
    }
    ASSERT_MSG(!fs.dual_source_blending || color_count <= 2,
               "Dual source blending enabled, there must be at most two MRT exports");
}

// Declares the tessellation levels, the per-control-point array and the patch vectors, laid out as
// the evaluation stage expects them.
void EmitContext::DefineTessControlOutputs() {
    if (info.stores_tess_level_outer) {
        // Patch marks the variable as one per patch rather than one per control point. The
        // built-in has a fixed size of 4, and the inner levels have 2.
        tess_level_outer = Decorate(
            DefineVariable(TypeArray(f32_types[1], Constant(u32_types[1], 4u)), spv::BuiltIn::TessLevelOuter, kOutput),
            spv::Decoration::Patch);
    }
    if (info.stores_tess_level_inner) {
        tess_level_inner = Decorate(
            DefineVariable(TypeArray(f32_types[1], Constant(u32_types[1], 2u)), spv::BuiltIn::TessLevelInner, kOutput),
            spv::Decoration::Patch);
    }
    const auto& hs = runtime_info.hs_info;
    const uint32_t vectors = Vec4Count(hs.output_cp_stride);
    if (vectors > 0) {
        const uint32_t points = hs.NumOutputControlPoints();
        // The outer size is the exact number of output points, unlike the fixed 32 on the input
        // side.
        const Id vertex = TypeArray(f32_types[4], Constant(u32_types[1], vectors));
        out_attrs = DefineLocation(TypeArray(vertex, Constant(u32_types[1], points)), kOutput, 0, "out_attrs");
    }
    for (uint32_t patch = 0; patch < patch_vars.size(); ++patch) {
        if ((info.patch_mask >> patch & 1) != 0) {
            // The same location rule as for the evaluation inputs, per-vertex vectors first and
            // then the patch number, so each patch_out meets its patch_in.
            patch_vars[patch] = Decorate(
                DefineLocation(f32_types[4], kOutput, vectors + patch, fmt::format("patch_out{}", patch)),
                spv::Decoration::Patch);
        }
    }
}

}  // namespace Shader::Backend::SPIRV
