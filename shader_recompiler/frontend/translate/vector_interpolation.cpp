// Vector interpolation: the fragment shader's own interpolation of its inputs from barycentrics and the three
// vertex values, mapped onto per-vertex inputs read in the shader or onto inputs the host rasteriser interpolates.
#include <optional>

#include "common/assert.h"
#include "shader_recompiler/frontend/translate/translate.h"
#include "shader_recompiler/frontend/translate/value_helpers.h"

namespace Shader::Gcn {
namespace {

using IR::Attribute;

// The constant inputs by default-value row, components x, y, z, w.
constexpr std::array<std::array<float, 4>, 4> DefaultValTable{{
    {0.0f, 0.0f, 0.0f, 0.0f},
    {0.0f, 0.0f, 0.0f, 1.0f},
    {1.0f, 1.0f, 1.0f, 0.0f},
    {1.0f, 1.0f, 1.0f, 1.0f},
}};

// The qualifiers of the host interpolation that a barycentric input stands for.
std::optional<InputInterpolation> GetInterpolation(Attribute barycentric) {
    using enum InterpQualifier;
    switch (barycentric) {
    case Attribute::BaryCoordNoPersp:
        return InputInterpolation{NoPerspective, None};
    case Attribute::BaryCoordNoPerspCentroid:
        return InputInterpolation{NoPerspective, Centroid};
    case Attribute::BaryCoordNoPerspSample:
        return InputInterpolation{NoPerspective, Sample};
    case Attribute::BaryCoordSmooth:
    case Attribute::BaryCoordPullModel:
        return InputInterpolation{Smooth, None};
    case Attribute::BaryCoordSmoothCentroid:
        return InputInterpolation{Smooth, Centroid};
    case Attribute::BaryCoordSmoothSample:
        return InputInterpolation{Smooth, Sample};
    default:
        return std::nullopt;
    }
}

struct Interpolant {
    Attribute attribute;
    uint32_t index;  // the input number n, 0..31
    uint32_t channel;
    const HwFragmentRuntimeInfo::PsInput* input;

    bool IsDefault() const {
        return input->IsDefault();
    }
    bool IsFlat() const {
        return input->is_flat != 0;
    }
};

Interpolant DecodeInterpolant(const GcnInst& inst, const RuntimeInfo& runtime_info) {
    const uint32_t n = static_cast<uint32_t>(inst.control.vintrp.attr);
    // The checked attribute arithmetic stops for n above 31, before the input table is indexed.
    const Attribute attribute = Attribute::Param0 + static_cast<int>(n);
    return {attribute, n, static_cast<uint32_t>(inst.control.vintrp.attr_chan), &runtime_info.fs_info.inputs[n]};
}

}  // namespace

void Translator::EmitVectorInterpolation(const GcnInst& inst) {
    switch (inst.opcode) {
    case Opcode::V_INTERP_P1_F32:
        return V_INTERP_P1_F32(inst);
    case Opcode::V_INTERP_P2_F32:
        return V_INTERP_P2_F32(inst);
    case Opcode::V_INTERP_MOV_F32:
        return V_INTERP_MOV_F32(inst);
    default:
        LogMissingOpcode(inst);
    }
}

void Translator::V_INTERP_P1_F32(const GcnInst& inst) {
    const Interpolant in = DecodeInterpolant(inst, runtime_info);
    // Without interpolation in the shader, V_INTERP_P2_F32 does all of it.
    if (!profile.interpolate_in_shader || in.IsDefault())
        return;
    IR::IREmitter& e = ir();
    const IR::F32 p0 = e.GetAttribute(in.attribute, in.channel, 0);
    const IR::F32 p1 = e.GetAttribute(in.attribute, in.channel, 1);
    const IR::F32 i = GetSrc<IR::F32>(inst.src[0]);
    SetDst(inst.dst[0], IR::F32{e.FPFma(e.FPSub(p1, p0), i, p0)});
}

void Translator::V_INTERP_P2_F32(const GcnInst& inst) {
    const Interpolant in = DecodeInterpolant(inst, runtime_info);
    IR::IREmitter& e = ir();
    if (in.IsDefault()) {
        const uint32_t row = in.input->default_value;
        ASSERT_MSG(row < DefaultValTable.size(), "Invalid default value row {}", row);
        SetDst(inst.dst[0], e.Imm32(DefaultValTable[row][in.channel]));
        return;
    }
    ASSERT(!in.IsFlat());
    InputInterpolation& qualifiers = info.input_interpolation[in.index];
    if (profile.interpolate_in_shader) {
        const IR::F32 p0 = e.GetAttribute(in.attribute, in.channel, 0);
        const IR::F32 p2 = e.GetAttribute(in.attribute, in.channel, 2);
        const IR::F32 j = GetSrc<IR::F32>(inst.src[0]);
        const IR::F32 partial = GetSrc<IR::F32>(inst.dst[0]);
        SetDst(inst.dst[0], IR::F32{e.FPFma(e.FPSub(p2, p0), j, partial)});
        qualifiers.primary = InterpQualifier::PerVertex;
        return;
    }
    const uint32_t reg = inst.src[0].code;
    const Attribute barycentric = reg < interp_by_vgpr.size() ? interp_by_vgpr[reg] : Attribute{};
    const std::optional<InputInterpolation> interpolation = GetInterpolation(barycentric);
    if (!interpolation)
        UNREACHABLE_MSG("Unhandled barycentric attribute {}", IR::NameOf(barycentric));
    qualifiers = *interpolation;
    SetDst(inst.dst[0], e.GetAttribute(in.attribute, in.channel, 0));
}

void Translator::V_INTERP_MOV_F32(const GcnInst& inst) {
    const Interpolant in = DecodeInterpolant(inst, runtime_info);
    const uint32_t selector = inst.src[0].code;  // 0 P10, 1 P20, 2 P0
    ASSERT_MSG(selector < 3, "Invalid V_INTERP_MOV_F32 selector {}", selector);
    const bool per_vertex = profile.supports_explicit_vertex_parameter || profile.supports_fragment_barycentric;
    // P10 and P20 of an interpolated input need the vertex values.
    ASSERT(selector == 2 || in.IsFlat() || per_vertex);
    IR::IREmitter& e = ir();
    InputInterpolation& qualifiers = info.input_interpolation[in.index];
    if (!per_vertex) {
        qualifiers.primary = InterpQualifier::Flat;
        SetDst(inst.dst[0], e.GetAttribute(in.attribute, in.channel, 0));
        return;
    }
    qualifiers.primary = InterpQualifier::PerVertex;
    // P10 reads vertex 1, P20 vertex 2, P0 vertex 0.
    const IR::F32 vertex = e.GetAttribute(in.attribute, in.channel, (selector + 1) % 3);
    const bool constant_input = in.input->is_default != 0 && in.IsFlat();
    if (selector == 2 || constant_input) {
        SetDst(inst.dst[0], vertex);
        return;
    }
    SetDst(inst.dst[0], IR::F32{e.FPSub(vertex, e.GetAttribute(in.attribute, in.channel, 0))});
}

}  // namespace Shader::Gcn
