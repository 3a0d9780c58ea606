// What a pipeline depends on: the 352-byte graphics key and the compute key built from the register file, the
// working record of key building, the per-stage runtime infos and the 64-byte device profile. The key, the runtime
// info and the profile are stored raw by the persistent pipeline store, so their layouts are fixed byte for byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "shader_recompiler/frontend/fetch_shader.h"
#include "shader_recompiler/profile.h"
#include "shader_recompiler/runtime_info.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/device/vk_common.h"

namespace Shader {
struct Info;
}

namespace Vulkan {

class Instance;
class Program;

// The SGPRs that receive the base vertex and base instance of an indirect draw; each in its own 4-byte slot.
struct DrawIndirectParams {
    uint16_t vertex_sgpr = 0;
    uint16_t padding0 = 0;
    uint16_t instance_sgpr = 0;
    uint16_t padding1 = 0;
};
static_assert(sizeof(DrawIndirectParams) == 8);

struct GraphicsPipelineKey {
    struct ColorTarget {
        uint32_t format_word;  // data format 0..5, number format 6..9, conversion 10..12, export format 13..16
        std::array<uint8_t, 4> swizzle;
    };

    std::array<uint64_t, 6> stage_hash;
    std::array<uint32_t, 32> attrib_formats;
    uint32_t patch_points;
    uint32_t color_count;
    std::array<ColorTarget, 8> color_targets;
    std::array<uint32_t, 8> blend;
    std::array<uint32_t, 8> color_write;
    uint32_t shader_mask;
    uint32_t rop3;
    uint8_t sample_count;
    uint8_t depth_sample_count;
    std::array<uint8_t, 8> color_sample_counts;
    uint8_t padding0[2];
    uint32_t written_targets;
    uint32_t motion_target;
    uint32_t depth_state;   // bits 0..1 Z format, bit 2 stencil present, bit 3 depth clamp
    uint32_t raster_state;  // bits 0..4 primitive, 5..6 polygon mode, 7 clip space, 8 provoking last, 9 depth clip
    uint32_t padding1;

    uint32_t ZFormat() const { return depth_state & 3; }
    bool HasStencil() const { return (depth_state >> 2 & 1) != 0; }
    bool DepthClamp() const { return (depth_state >> 3 & 1) != 0; }
    uint32_t PrimitiveType() const { return raster_state & 0x1F; }
    uint32_t PolygonMode() const { return raster_state >> 5 & 3; }
    bool ClipSpaceDx() const { return (raster_state >> 7 & 1) != 0; }
    bool ProvokingLast() const { return (raster_state >> 8 & 1) != 0; }
    bool DepthClip() const { return (raster_state >> 9 & 1) != 0; }

    // XXH3-64 of the raw bytes.
    uint64_t Hash() const;
    bool operator==(const GraphicsPipelineKey& other) const;
};
static_assert(sizeof(GraphicsPipelineKey) == 352 && offsetof(GraphicsPipelineKey, attrib_formats) == 0x30 &&
              offsetof(GraphicsPipelineKey, patch_points) == 0xb0 &&
              offsetof(GraphicsPipelineKey, color_targets) == 0xb8 && offsetof(GraphicsPipelineKey, blend) == 0xf8 &&
              offsetof(GraphicsPipelineKey, color_write) == 0x118 &&
              offsetof(GraphicsPipelineKey, shader_mask) == 0x138 &&
              offsetof(GraphicsPipelineKey, sample_count) == 0x140 &&
              offsetof(GraphicsPipelineKey, color_sample_counts) == 0x142 &&
              offsetof(GraphicsPipelineKey, written_targets) == 0x14c &&
              offsetof(GraphicsPipelineKey, depth_state) == 0x154 &&
              offsetof(GraphicsPipelineKey, raster_state) == 0x158);

struct GraphicsPipelineKeyHash {
    size_t operator()(const GraphicsPipelineKey& key) const { return key.Hash(); }
};

// The stage hash of the compute shader's permutation.
struct ComputePipelineKey {
    uint64_t value = 0;
    bool operator==(const ComputePipelineKey&) const = default;
};
struct ComputePipelineKeyHash {
    size_t operator()(const ComputePipelineKey& key) const { return key.value; }
};

// Reason codes of a refused stage or key, kept per thread.
namespace FailReason {
inline constexpr uint32_t StageDisabled = 1318;
inline constexpr uint32_t NoProgram = 1325;
inline constexpr uint32_t ShaderPending = 1335;
inline constexpr uint32_t FragmentPending = 1348;
inline constexpr uint32_t GeometryUnsupported = 1359;
inline constexpr uint32_t GeometryFeatures = 1363;
inline constexpr uint32_t GsEs = 1366;
inline constexpr uint32_t GsGs = 1369;
inline constexpr uint32_t TessUnsupported = 1374;
inline constexpr uint32_t TessHs = 1377;
inline constexpr uint32_t TessVs = 1380;
inline constexpr uint32_t TessLs = 1383;
inline constexpr uint32_t TessGsTessUnsupported = 1388;
inline constexpr uint32_t TessGsGeometryUnsupported = 1392;
inline constexpr uint32_t TessGsFeatures = 1396;
inline constexpr uint32_t TessGsHs = 1399;
inline constexpr uint32_t TessGsEs = 1402;
inline constexpr uint32_t TessGsLs = 1405;
inline constexpr uint32_t TessGsGs = 1408;
inline constexpr uint32_t VertexPending = 1414;
inline constexpr uint32_t UnknownLayout = 1419;
// Guest values the key cannot be built from; the draw is refused instead of stopping the process.
inline constexpr uint32_t NoBinaryInfo = 1501;           // no binary-info block within the readable code
inline constexpr uint32_t TooManyAttributes = 1502;      // more than 32 baked vertex attributes
inline constexpr uint32_t UnknownTessTopology = 1503;    // tessellator output topology 4..7
inline constexpr uint32_t UnknownColorFormat = 1504;     // a colour target's format pair has no Vulkan format
inline constexpr uint32_t UnknownAttributeFormat = 1505; // a baked vertex attribute's format pair has none
inline constexpr uint32_t UnknownPrimitive = 1506;
inline constexpr uint32_t UnknownBlend = 1507;           // a blend factor or function without a Vulkan value
inline constexpr uint32_t UnknownLogicOp = 1508;
inline constexpr uint32_t UnknownDepthFormat = 1509;
inline constexpr uint32_t UnknownSwizzle = 1510;
inline constexpr uint32_t NoCopyShader = 1511;         // a geometry stage without a readable copy shader
inline constexpr uint32_t NoVertexProgram = 1512;      // the plain layout's vertex shader at address 0
}  // namespace FailReason

// The number format that keys and specialisations record for a buffer's or colour target's number format and
// raw data format: 32-bit unorm and 8-bit float read as unsigned integers, scaled formats as integers.
constexpr uint32_t KeyNumberFormat(uint32_t number, uint32_t data) {
    switch (number) {
    case 0:
        return (data == 4 || data == 11 || data == 13 || data == 14) ? 4 : 0;
    case 2:
        return 4;
    case 3:
    case 6:
        return 5;
    case 7:
        return data == 1 ? 4 : 7;
    default:
        return number;
    }
}
// The data format a buffer descriptor is recorded with: the reversed packed formats as their counterparts.
constexpr uint32_t KeyDataFormat(uint32_t data) {
    return data == 7 ? 6 : data == 8 ? 9 : data;
}

// The reason code of the last refused key on the calling thread.
uint32_t PipelineFailLine();
void SetPipelineFailLine(uint32_t reason);

// The working record of key building; one per thread that builds keys.
struct PipelineSelection {
    const AmdGpu::Regs* regs = nullptr;
    std::array<Shader::RuntimeInfo, 6> runtime_infos{};
    std::array<const Shader::Info*, 6> infos{};
    std::array<vk::ShaderModule, 6> modules{};
    std::optional<Shader::Gcn::FetchShaderData> fetch_shader;
    GraphicsPipelineKey key{};
    bool motion_selected = false;
    bool stage_pending = false;
    Program* pending_job = nullptr;
    DrawIndirectParams draw_params{};
    void* worker_context = nullptr;
};

// A shader's binary-info block: the code length and the shader hash.
struct BinaryInfo {
    uint32_t code_words = 0;
    uint64_t shader_hash = 0;
};

// The block that begins with "OrbShdr" in the first `readable_words` words of the code (at most 0x4000): at the
// place word 1 names when word 0 is s_mov_b32 vcc_hi with a literal, else found by a scan. None when absent.
std::optional<BinaryInfo> SearchBinaryInfo(const uint32_t* code, uint64_t readable_words);

// The program address of hardware stage 0..5 and of a compute block.
uint64_t StageProgramAddress(const AmdGpu::Regs& regs, uint32_t hw_stage);

// PS and VS always; GS bit 5, ES bits 3..4, HS bit 2, LS bits 0..1 of VGT_SHADER_STAGES_EN.
bool IsStageEnabled(uint32_t stages_en, uint32_t hw_stage);

// The output primitive type of stream 0..3 of VGT_GS_OUT_PRIM_TYPE.
uint32_t GsOutPrimitiveType(uint32_t reg, uint32_t stream);

// Packs the vertex stage's position-export semantics from PA_CL_VS_OUT_CNTL; returns the vector count (0..3).
uint32_t MapOutputs(std::array<std::array<Shader::Output, 4>, 3>& outputs, uint32_t vs_out_cntl);

// The device facts of `instance`, with the buffer cache's block-size exponent.
Shader::Profile BuildProfile(const Instance& instance, uint32_t buffer_page_bits);

// The runtime info of a graphics stage from the selection's registers, written into the selection's slot.
Shader::RuntimeInfo& BuildRuntimeInfo(PipelineSelection& selection, const Shader::Profile& profile,
                                      const Instance& instance, Shader::HwStage hw_stage, Shader::SwStage sw_stage);

// The compute stage's runtime info from a compute queue's dispatch block (registers 0x2E00 to 0x2E4F).
Shader::RuntimeInfo BuildComputeRuntimeInfo(std::span<const uint32_t, AmdGpu::ComputeBlockDwords> block);

// The register-only part of the graphics key (everything but the stages): false with a reason code when a
// guest value cannot be keyed. `color_off` is set when the colour control mode disables colour.
bool BuildRegisterKey(GraphicsPipelineKey& key, const AmdGpu::Regs& regs, bool& color_off);

// After the stages are known: blend, write masks and sample counts of the targets the fragment shader writes.
void FinishColorKey(GraphicsPipelineKey& key, const AmdGpu::Regs& regs, uint32_t written_targets,
                    bool mixed_samples_nv, bool mixed_samples_amd);

// How a vertex stage's buffer descriptor (its four words) counts for object motion: a small constant buffer of
// 16-byte records whose contents say where the object is this frame. The camera block (864 bytes) and anything
// over 16 KiB are not such constants; 640 bytes or more mark the draw as moving whatever they hold; 96 to 639
// bytes in whole 48-byte steps are compared with last frame's.
enum class MotionConstants : uint8_t { None, Moving, Compared };
MotionConstants ClassifyMotionConstants(const std::array<uint32_t, 4>& sharp);

// Whether the registers describe a draw that may write object motion: object motion is on, a G-buffer-like pass
// (five or more colour buffers, buffer 7 free, a depth buffer of one sample), clipped positions, and a plain VS
// and PS.
bool MotionCandidate(const AmdGpu::Regs& regs);

// Whether a draw's own varyings all sit below `location`, where the object-motion pair would go: the parameters
// that `vertex` (when present) writes and the fragment inputs of `fs` that read a parameter, each at the location
// the recompiler gives it. One at or above `location` would share a location with the pair.
bool VaryingsBelow(const Shader::Info* vertex, const Shader::HwFragmentRuntimeInfo& fs, bool emulates_clip_distance,
                   uint32_t location);

// The first location of the object-motion varyings on `instance`'s device (both stages use it and the next).
uint32_t ObjectMotionLocation(const Instance& instance);

// ZELTOR_OBJECT_MOTION_ALL=1 (read once): every motion candidate gets the output, and every draw of it moves.
bool ObjectMotionForAll();

// The key's object-motion output: colour target 7, four 32-bit floats, always written.
void ApplyMotionTarget(GraphicsPipelineKey& key);

}  // namespace Vulkan
