// What the pipeline cache writes to its store as it compiles: one meta record and one SPIR-V blob per shader
// permutation, one record per pipeline. Each call queues the write and returns; a closed store writes nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "video_core/renderer_vulkan/pipelines/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_keys.h"
#include "video_core/renderer_vulkan/pipelines/vk_stage_specialization.h"

namespace Shader {
struct Info;
}

namespace Vulkan {

void RegisterShaderMeta(const Shader::Info& info, const Shader::StageSpecialization& spec, uint64_t stage_hash,
                        uint64_t permutation);
void RegisterShaderBinary(std::vector<uint32_t>&& words, uint64_t shader_hash, uint64_t permutation);
void RegisterPipelineData(const GraphicsPipelineKey& key, uint64_t key_hash,
                          const GraphicsPipeline::SerializationSupport& support);
void RegisterPipelineData(const ComputePipelineKey& key);

// The store names: "0x<16 hex>" of a stage hash, "0x<16 hex>_<permutation>" of a shader's SPIR-V.
std::string MetaBlobName(uint64_t stage_hash);
std::string SpirvBlobName(uint64_t shader_hash, uint64_t permutation);
// The shader hash and permutation index of a SPIR-V blob name: hexadecimal (a "0x" prefix allowed) before the
// first '_', decimal after it; nothing when either part is not a whole number.
std::optional<std::pair<uint64_t, uint64_t>> ParseSpirvBlobName(std::string_view name);

// Peak resident memory of the process in bytes.
uint64_t PeakProcessMemory();

// Shaders translated from guest code by the pipeline cache in this process; a warm start from the store adds none.
inline std::atomic<uint32_t> g_zeltor_shaders_translated{0};
// Time the blocking warm-up's loaders spent creating shader modules from stored SPIR-V (nanoseconds).
inline std::atomic<uint64_t> g_zeltor_warmup_module_ns{0};

}  // namespace Vulkan
