// Position exports of the vertex and geometry stages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/assert.h"
#include "common/logging/log.h"
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/runtime_info.h"

namespace Shader::IR {

// Writes one component of a position export: POS0 is the position, POS1-3 go where the stage's output map sends
// each component (the vertex stage's, or the geometry stage's through its copy shader).
template <typename VertexRuntimeInfo>
void ExportPosition(IREmitter& ir, const VertexRuntimeInfo& runtime_info, bool tess_emulation, Attribute attribute,
                    uint32_t comp, const F32& value) {
    if (attribute == Attribute::Position0) {
        ir.SetAttribute(Attribute::Position0, value, comp);
        return;
    }
    ASSERT(attribute >= Attribute::Position1 && attribute <= Attribute::Position3 && comp < 4);
    const auto index = static_cast<size_t>(attribute) - static_cast<size_t>(Attribute::Position1);
    const Output kind = runtime_info.export_semantics[index][comp];
    const auto raw = static_cast<uint32_t>(kind);
    const auto kind_name = [&]() -> std::string_view {
        switch (kind) {
        case Output::PointSize:
            return "PointSize";
        case Output::RenderTargetIndex:
            return "RenderTargetIndex";
        default:
            return "ViewportIndex";
        }
    };
    const bool per_primitive =
        kind == Output::PointSize || kind == Output::RenderTargetIndex || kind == Output::ViewportIndex;
    if (tess_emulation && per_primitive) {
        LOG_WARNING("Render",
                    "{} is exported in vertex shader but tessellation-based primitive emulation is active. Not "
                    "implemented yet.",
                    kind_name());
        return;
    }
    constexpr uint32_t kCullDist0 = static_cast<uint32_t>(Output::CullDist0);
    constexpr uint32_t kClipDist0 = static_cast<uint32_t>(Output::ClipDist0);
    switch (kind) {
    case Output::None:
        LOG_WARNING("Render.Recompiler", "The {} component of {} isn't mapped, skipping", "xyzw"[comp],
                    NameOf(attribute));
        return;
    case Output::PointSize:
        ir.SetAttribute(Attribute::PointSize, value, 0);
        return;
    case Output::RenderTargetIndex:
        ir.SetAttribute(Attribute::RenderTargetIndex, value, 0);
        return;
    case Output::ViewportIndex:
        ir.SetAttribute(Attribute::ViewportIndex, value, 0);
        return;
    default:
        break;
    }
    if (raw >= kCullDist0 && raw < kCullDist0 + 8) {
        ir.SetAttribute(Attribute::CullDistance, value, raw - kCullDist0);
        return;
    }
    if (raw >= kClipDist0 && raw < kClipDist0 + 8) {
        ir.SetAttribute(Attribute::ClipDistance, value, raw - kClipDist0);
        return;
    }
    // Edge, kill and cut flags have no host counterpart; dropping them would draw what the shader removes.
    UNREACHABLE_MSG("Unhandled output {} on attribute {}", raw, NameOf(attribute));
}

}  // namespace Shader::IR
