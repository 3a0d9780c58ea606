// Shader inputs, outputs and system values; tessellation patch values; the branch condition of a translated block.
#pragma once

#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace Shader::IR {

enum class Attribute : uint64_t {
    RenderTarget0 = 0,
    RenderTarget1 = 1,
    RenderTarget2 = 2,
    RenderTarget3 = 3,
    RenderTarget4 = 4,
    RenderTarget5 = 5,
    RenderTarget6 = 6,
    RenderTarget7 = 7,
    Depth = 8,
    Null = 9,
    Position0 = 12,
    Position1 = 13,
    Position2 = 14,
    Position3 = 15,
    Param0 = 32,
    Param31 = 63,
    ClipDistance = 64,
    CullDistance = 65,
    RenderTargetIndex = 66,
    ViewportIndex = 67,
    VertexId = 68,
    PrimitiveId = 69,
    InstanceId = 70,
    IsFrontFace = 71,
    SampleIndex = 72,
    GlobalInvocationId = 73,
    WorkgroupId = 74,
    WorkgroupIndex = 75,
    LocalInvocationId = 76,
    LocalInvocationIndex = 77,
    FragCoord = 78,
    BaryCoordNoPersp = 79,
    BaryCoordNoPerspCentroid = 80,
    BaryCoordNoPerspSample = 81,
    BaryCoordSmooth = 82,
    BaryCoordSmoothCentroid = 83,
    BaryCoordSmoothSample = 84,
    BaryCoordPullModel = 85,
    InvocationId = 86,
    PatchVertices = 87,
    TessellationEvaluationPointU = 88,
    TessellationEvaluationPointV = 89,
    PackedHullInvocationInfo = 90,
    OffChipLdsBase = 91,
    TessFactorsBufferBase = 92,
    PointSize = 93,
    StencilRef = 94,
    SampleMask = 95,
    PackedAncillary = 96,
    SubgroupLtMask = 97,
    BaseVertex = 98,
    BaseInstance = 99,
    IsHelperInvocation = 100,
};

// Entries of the per-attribute arrays (load and store masks).
inline constexpr uint32_t kNumAttributes = 101;

constexpr Attribute ParamAttribute(uint32_t n) {
    return static_cast<Attribute>(static_cast<uint64_t>(Attribute::Param0) + n);
}

enum class Patch : uint64_t {
    TessellationLodLeft = 0,
    TessellationLodTop = 1,
    TessellationLodRight = 2,
    TessellationLodBottom = 3,
    TessellationLodInteriorU = 4,
    TessellationLodInteriorV = 5,
    // From here on, generic per-patch component (value - 6).
    Component0 = 6,
};

enum class Condition : uint32_t {
    False = 0,
    True = 1,
    Scc0 = 2,
    Scc1 = 3,
    Vccz = 4,
    Vccnz = 5,
    Execz = 6,
    Execnz = 7,
};

// The attribute's name, or "<reserved attribute N>" for a value without one.
std::string NameOf(Attribute attribute);
// The six level names, or "ComponentN" from value 6 up.
std::string NameOf(Patch patch);
// The condition's name; a value above 7 is a broken invariant.
std::string_view NameOf(Condition condition);

}  // namespace Shader::IR

template <>
struct fmt::formatter<Shader::IR::Attribute> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(Shader::IR::Attribute value, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(Shader::IR::NameOf(value), ctx);
    }
};

template <>
struct fmt::formatter<Shader::IR::Patch> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(Shader::IR::Patch value, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(Shader::IR::NameOf(value), ctx);
    }
};

template <>
struct fmt::formatter<Shader::IR::Condition> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(Shader::IR::Condition value, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(Shader::IR::NameOf(value), ctx);
    }
};
