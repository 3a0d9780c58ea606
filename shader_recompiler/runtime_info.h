// Per-stage facts from the GPU registers that the recompiler needs.
#pragma once

#include <array>
#include <cstddef>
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

namespace Shader {

// Export semantics of a position-export component.
enum class Output : uint8_t {
    None = 0,
    PointSize = 1,
    RenderTargetIndex = 5,
    ViewportIndex = 6,
    CullDist0 = 7,
    ClipDist0 = 15,
};

// The fragment stage's register state: 216 bytes from offset 64 of RuntimeInfo.
struct HwFragmentRuntimeInfo {
    struct PsInput {
        uint8_t param_index;
        uint8_t is_default;
        uint8_t is_flat;
        uint8_t default_value;

        // An interpolated input that takes its default value instead of a vertex output.
        bool IsDefault() const {
            return is_default != 0 && is_flat == 0;
        }
    };
    struct PsColorBuffer {
        uint32_t format_word;  // data format 0..5, number format 6..9, conversion 10..12, export format 13..16
        std::array<uint8_t, 4> swizzle;
    };

    uint32_t en_flags;    // SPI_PS_INPUT_ENA
    uint32_t input_addr;  // SPI_PS_INPUT_ADDR
    uint32_t num_inputs;
    std::array<PsInput, 32> inputs;
    std::array<PsColorBuffer, 8> color_exports;
    uint32_t depth_export_word;  // depth export format and enable mask
    uint8_t num_samples;
    uint8_t front_face_all_bits;
    uint8_t dual_source_blending;
    uint8_t clip_distance_inputs;
    uint8_t object_motion;
    uint8_t motion_location;  // of the object-motion inputs (this one and the next) when object_motion is set
    uint8_t padding[2];

    bool operator==(const HwFragmentRuntimeInfo& other) const;
};
static_assert(sizeof(HwFragmentRuntimeInfo) == 216 && offsetof(HwFragmentRuntimeInfo, inputs) == 12 &&
              offsetof(HwFragmentRuntimeInfo, color_exports) == 140 &&
              offsetof(HwFragmentRuntimeInfo, depth_export_word) == 204);

struct HwVertexRuntimeInfo {
    uint32_t export_count;
    std::array<std::array<Output, 4>, 3> export_semantics;  // position exports 1 to 3
    uint8_t remap_depth;
    uint8_t screen_space_position;
    uint8_t padding0[2];
    uint32_t clip_plane_enable;
    uint8_t object_motion;
    uint8_t motion_location;  // of the object-motion outputs (this one and the next) when object_motion is set
};
static_assert(offsetof(HwVertexRuntimeInfo, remap_depth) == 16 && offsetof(HwVertexRuntimeInfo, object_motion) == 24 &&
              offsetof(HwVertexRuntimeInfo, motion_location) == 25);

struct HwGeometryRuntimeInfo {
    uint32_t export_count;
    std::array<std::array<Output, 4>, 3> export_semantics;
    uint32_t num_invocations;
    uint32_t output_vertices;
    uint32_t max_output_vertices;
    uint32_t vertex_item_size;
    uint32_t input_primitive;
    std::array<uint32_t, 4> out_primitive;
    uint32_t input_vertex_dwords;
    uint32_t reserved[4];
    const uint32_t* copy_shader_code;
    uint64_t copy_shader_size;
};
static_assert(offsetof(HwGeometryRuntimeInfo, num_invocations) == 16 &&
              offsetof(HwGeometryRuntimeInfo, input_primitive) == 32 &&
              offsetof(HwGeometryRuntimeInfo, out_primitive) == 36 &&
              offsetof(HwGeometryRuntimeInfo, copy_shader_code) == 72);

struct HwComputeRuntimeInfo {
    uint32_t cs_shared_memory_size;
    std::array<uint32_t, 3> workgroup_size;
    std::array<uint8_t, 3> tgid_enable;
};

// One stage's register state: a plain 280-byte record stored raw by the pipeline cache.
struct RuntimeInfo {
    struct TessControl {
        uint32_t output_cp_stride;
        uint32_t input_cp_count;
        uint32_t output_cp_count;
        uint32_t tess_domain;
        uint8_t offchip_lds_enable;
        uint8_t padding[3];
        uint32_t input_cp_stride;
        uint32_t output_region_base;

        // The hull shader hands each input control point on unchanged: no output region, equal strides and one
        // output control point.
        bool IsPassThrough() const {
            return output_region_base == 0 && input_cp_stride == output_cp_stride && output_cp_count == 1;
        }
        // Control points per patch that the Vulkan hull stage outputs.
        uint32_t NumOutputControlPoints() const {
            return IsPassThrough() ? input_cp_count : output_cp_count;
        }
    };
    struct TessEval {
        uint32_t output_cp_stride;
        uint32_t tess_type;
        uint32_t tess_topology;
        uint32_t tess_partitioning;
    };
    struct Vertex {
        uint32_t step_rate_0;
        uint32_t step_rate_1;
        uint16_t base_vertex_sh_offset;
        uint16_t base_instance_sh_offset;
        uint8_t tess_emulated_primitive;
    };

    SwStage stage;
    HwStage hw_stage;
    uint32_t fp_denorm_mode32;
    uint32_t fp_denorm_mode16_64;
    uint32_t fp_round_mode32;
    uint32_t fp_round_mode16_64;
    uint32_t num_user_data;
    uint32_t num_input_vgprs;
    uint32_t num_allocated_vgprs;
    union {
        TessControl hs_info;
        TessEval ds_info;
        Vertex vs_info;
        uint8_t sw_bytes[28];
    };
    union {
        HwFragmentRuntimeInfo fs_info;
        HwVertexRuntimeInfo hw_vs_info;
        HwGeometryRuntimeInfo gs_info;
        uint32_t es_vertex_dwords;
        uint32_t ls_output_stride;
        HwComputeRuntimeInfo cs_info;
        uint8_t hw_bytes[216];
    };

    // Value-initialised, padding included.
    RuntimeInfo() : sw_bytes{}, hw_bytes{} {
        stage = SwStage::Fragment;
        hw_stage = HwStage::Fragment;
        fp_denorm_mode32 = fp_denorm_mode16_64 = fp_round_mode32 = fp_round_mode16_64 = 0;
        num_user_data = num_input_vgprs = num_allocated_vgprs = 0;
    }

    // Equal stages and float modes, then the software-stage and hardware-stage parts that the stages use.
    bool operator==(const RuntimeInfo& other) const;
    bool HasSameSwInfo(const RuntimeInfo& other) const;
    bool HasSameHwInfo(const RuntimeInfo& other) const;
};
static_assert(sizeof(RuntimeInfo) == 280 && offsetof(RuntimeInfo, sw_bytes) == 36 &&
              offsetof(RuntimeInfo, hw_bytes) == 64);

}  // namespace Shader
