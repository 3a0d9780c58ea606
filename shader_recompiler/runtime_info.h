// Per-stage facts from the GPU registers that the recompiler needs.
#pragma once

#include <cstdint>
#include <string_view>

namespace Shader {

enum class HwStage : uint32_t {
    Fragment = 0,
    Vertex = 1,
    Geometry = 2,
    Export = 3,
    Hull = 4,
    Local = 5,
    Compute = 6,
};

enum class SwStage : uint32_t {
    Fragment = 0,
    TessellationControl = 1,
    TessellationEval = 2,
    Vertex = 3,
    Geometry = 4,
    Compute = 5,
};

// "fs", "vs", "gs", "es", "hs", "ls", "cs"; "unknown" for any other value.
constexpr std::string_view StageName(HwStage stage) {
    switch (stage) {
    case HwStage::Fragment:
        return "fs";
    case HwStage::Vertex:
        return "vs";
    case HwStage::Geometry:
        return "gs";
    case HwStage::Export:
        return "es";
    case HwStage::Hull:
        return "hs";
    case HwStage::Local:
        return "ls";
    case HwStage::Compute:
        return "cs";
    }
    return "unknown";
}

}  // namespace Shader

namespace Shader {

// The nine-dword tessellation constants that the hull and domain stages read from guest memory.
struct TessellationDataConstantBuffer {
    uint32_t ls_stride;                  // input control point stride in bytes
    uint32_t hs_cp_stride;               // output control point stride in bytes
    uint32_t hs_output_cp_term;          // term of output control point addresses
    uint32_t hs_output_base;             // base of the output control points
    uint32_t patch_const_size;
    uint32_t patch_const_base;           // base of the patch constants
    uint32_t patch_output_size;
    uint32_t off_chip_tess_factor;
    uint32_t first_edge_tess_factor_index;
};
static_assert(sizeof(TessellationDataConstantBuffer) == 36);

}  // namespace Shader
