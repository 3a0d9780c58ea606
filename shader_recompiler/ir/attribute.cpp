/*
 * Turns attributes, patch values and branch conditions into the names that the fmt formatters and
 * the dumps print. Attributes are sorted by value range: numbered families get their index
 * appended, system values come from a table, and the gaps get a placeholder. Patch values use a
 * table first and a number beyond it. Conditions have no such fallback, so a value outside their
 * table is not accepted.
 */
#include "shader_recompiler/ir/attribute.h"

#include <array>
#include <string_view>

#include "common/assert.h"

namespace Shader::IR {

namespace {

// Names of the system values from ClipDistance (64) to IsHelperInvocation (100).
constexpr std::array<std::string_view, 37> kSystemValueNames{
    "ClipDistance",
    "CullDistance",
    "RenderTargetIndex",
    "ViewportIndex",
    "VertexId",
    "PrimitiveId",
    "InstanceId",
    "IsFrontFace",
    "SampleIndex",
    "GlobalInvocationId",
    "WorkgroupId",
    "WorkgroupIndex",
    "LocalInvocationId",
    "LocalInvocationIndex",
    "FragCoord",
    "BaryCoordNoPersp",
    "BaryCoordNoPerspCentroid",
    "BaryCoordNoPerspSample",
    "BaryCoordSmooth",
    "BaryCoordSmoothCentroid",
    "BaryCoordSmoothSample",
    "BaryCoordPullModel",
    "InvocationId",
    "PatchVertices",
    "TessellationEvaluationPointU",
    "TessellationEvaluationPointV",
    "PackedHullInvocationInfo",
    "OffChipLdsBase",
    "TessFactorsBufferBase",
    "PointSize",
    "StencilRef",
    "SampleMask",
    "PackedAncillary",
    "SubgroupLtMask",
    "BaseVertex",
    "BaseInstance",
    "IsHelperInvocation",
};

// Indexed by the enum value, so the order must follow Patch.
constexpr std::array<std::string_view, 6> kPatchNames{
    "TessellationLodLeft",  "TessellationLodTop",       "TessellationLodRight",
    "TessellationLodBottom", "TessellationLodInteriorU", "TessellationLodInteriorV",
};

constexpr std::array<std::string_view, 8> kConditionNames{
    "False", "True", "Scc0", "Scc1", "Vccz", "Vccnz", "Execz", "Execnz",
};

}  // namespace

std::string NameOf(Attribute attribute) {
    const uint64_t value = static_cast<uint64_t>(attribute);
    if (value <= 7)
        return fmt::format("RenderTarget{}", value);
    if (value == 8)
        return "Depth";
    if (value == 9)
        return "Null";
    // Values 10 and 11 lie between Null and Position0 and fall through to the placeholder.
    if (value >= 12 && value <= 15)
        return fmt::format("Position{}", value - 12);
    if (value >= 32 && value <= 63)
        return fmt::format("Param{}", value - 32);
    // The table starts at value 64 and must keep the enum's order: FragCoord is 78, so it is entry
    // 14. The last entry, 36, belongs to 100.
    if (value >= 64 && value < 64 + kSystemValueNames.size())
        return std::string(kSystemValueNames[value - 64]);
    // Reached by 10, 11, 16 to 31, and everything from 101 up.
    return fmt::format("<reserved attribute {}>", value);
}

std::string NameOf(Patch patch) {
    const uint64_t value = static_cast<uint64_t>(patch);
    if (value < kPatchNames.size())
        return std::string(kPatchNames[value]);
    // Counts on from the table's six names: value 6 gives Component0, value 9 gives Component3.
    return fmt::format("Component{}", value - kPatchNames.size());
}

// The view points at a string literal, so it stays valid after the call.
std::string_view NameOf(Condition condition) {
    const uint32_t value = static_cast<uint32_t>(condition);
    if (value >= kConditionNames.size())
        UNREACHABLE();
    return kConditionNames[value];
}

}  // namespace Shader::IR
