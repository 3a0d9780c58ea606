// The stored form of a built pipeline (the "key" blobs of the pipeline cache's store) and the check of stored
// SPIR-V. Compute records are 16 bytes: u32 version 5, u32 kind (non-zero), u64 compute key. Graphics records:
//   0 u32 version 5, 4 u32 kind 0, 8 the 352-byte key, 360 32 vertex attributes (16 B) and u64 count at 872,
//   880 32 bindings (12 B) and u64 count at 1264, 1272 32 divisors (8 B) and u64 count at 1528,
//   1536 the 48-byte multisample state (sType 24; pointer fields 0), 1584 two counted u32 sequences: the
//   generated tessellation-control and tessellation-evaluation SPIR-V. Without those shaders: 1600 bytes.
// Every field is written and read one by one. A read zeroes the pointers and refuses any count, enum, sample count
// or SPIR-V module outside its bound, so nothing from disk reaches Vulkan unchecked.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "video_core/renderer_vulkan/pipelines/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/pipelines/vk_pipeline_keys.h"

namespace Vulkan {

inline constexpr uint32_t kPipelineRecordVersion = 5;
inline constexpr size_t kComputeRecordSize = 16;
inline constexpr size_t kGraphicsRecordBaseSize = 1600;

struct GraphicsPipelineRecord {
    GraphicsPipelineKey key{};
    GraphicsPipeline::SerializationSupport support;
};
struct ComputePipelineRecord {
    uint64_t key = 0;
};

std::vector<uint8_t> EncodePipelineRecord(const GraphicsPipelineKey& key,
                                          const GraphicsPipeline::SerializationSupport& support);
std::vector<uint8_t> EncodePipelineRecord(uint64_t compute_key);

// The store names of the records: "g_0x<16 hex>" of the key's XXH3-64, "c_0x<16 hex>" of the compute key.
std::string GraphicsRecordName(uint64_t key_hash);
std::string ComputeRecordName(uint64_t compute_key);

struct DecodedPipelineRecord {
    std::variant<std::monostate, GraphicsPipelineRecord, ComputePipelineRecord> record;
    std::string refusal;  // why the record is damaged; empty on success
    bool Ok() const { return refusal.empty(); }
};
// A record of another version is refused like a damaged one: the caller drops and rebuilds it.
DecodedPipelineRecord DecodePipelineRecord(std::span<const uint8_t> bytes);

// Empty when the words are a module this system may hand to the device: a SPIR-V header (magic, version at most
// 1.6, a bound, schema 0), then the SPIRV-Tools validator for Vulkan 1.3 (SPIR-V 1.6, what the recompiler emits); else the reason for the refusal.
std::string CheckStoredSpirv(std::span<const uint32_t> words);

}  // namespace Vulkan
