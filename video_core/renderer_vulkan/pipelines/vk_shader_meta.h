// The stored form of one compiled shader permutation (the "meta" blobs of the pipeline cache's store):
//   0 u32 version 7, 4 u32 shader binary version, 8 u64 stage hash, 16 u64 permutation index,
//   24 the stage specialisation (start bindings, runtime info, the 128-bit set as text, the optional fetch shader,
//   five counted sequences), then the Info: its 6368-byte leading block, the counted flat user-data buffer and the
//   srt info (24 bytes, then the walker code bytes); with fetch data, one zero byte after it all.
// A read checks every count, enum and stage against its bound and takes the walker code only through the checked
// srt reader, so nothing from disk reaches the recompiler's structures unchecked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/serdes.h"
#include "shader_recompiler/info.h"
#include "video_core/renderer_vulkan/pipelines/vk_stage_specialization.h"

namespace Vulkan {

inline constexpr uint32_t kShaderMetaVersion = 7;

// 7, plus 16 with the lighting test's "dref" flag, plus 32 with the AMD shader-extension paths off.
uint32_t ShaderBinaryVersion(uint32_t lighting_test_flags, bool shader_ext_off);
// The same for this process's switches.
uint32_t CurrentShaderBinaryVersion();

std::vector<uint8_t> EncodeShaderMeta(const Shader::Info& info, const Shader::StageSpecialization& spec,
                                      uint64_t stage_hash, uint64_t permutation);

// Reads a meta record from the archive's cursor into the outputs. False when the record is of another version or
// shader binary version, or is damaged (then `refusal`, when given, holds the reason).
bool LoadShaderMeta(Serialization::Archive& ar, Shader::Info& info,
                    std::optional<Shader::Gcn::FetchShaderData>& fetch_data, Shader::StageSpecialization& spec,
                    uint64_t& permutation, std::string* refusal = nullptr);

// A vertex permutation built with the draw's object-motion selection: its SPIR-V addresses the motion buffers, and
// a stored one is usable only once those addresses are bound again (vk_motion_relocation.h).
bool CarriesObjectMotion(const Shader::Info& info, const Shader::StageSpecialization& spec);

// Binds the stored SPIR-V of a permutation to this process's motion buffers; the reason when it cannot be used:
// an object-motion vertex stage stored with the addresses of its own run, or one that needs the buffers while
// object motion is off.
std::string BindStoredMotion(const Shader::Info& info, const Shader::StageSpecialization& spec,
                             std::vector<uint32_t>& words);

}  // namespace Vulkan
