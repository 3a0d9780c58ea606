// The device facts the recompiler consults: a plain 64-byte record built once from the Vulkan device. Only the
// members that the front end reads are named; the other bytes belong to later users and stay zero here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Shader {

struct Profile {
    uint8_t reserved0[8]{};
    uint32_t max_shared_memory_size = 0;  // the device's maximum compute shared memory in bytes
    uint8_t reserved0b[4]{};
    uint32_t subgroup_size = 0;  // the host's subgroup width
    uint8_t reserved0c[7]{};
    bool support_float16 = false;  // shaderFloat16
    bool support_float64 = false;  // shaderFloat64; without it float64 arithmetic is lowered
    uint8_t reserved1[15]{};
    bool supports_gcn_shader = false;  // VK_AMD_gcn_shader
    uint8_t reserved2[5]{};
    bool supports_workgroup_memory_explicit_layout = false;  // differently typed views of shared memory alias
    bool supports_explicit_vertex_parameter = false;  // VK_AMD_shader_explicit_vertex_parameter
    bool supports_fragment_barycentric = false;       // VK_KHR_fragment_shader_barycentric
    uint8_t reserved3[3]{};
    bool interpolate_in_shader = false;
    uint8_t needs_interpolated_integer_fix = 0;  // 1: run the interpolated-integer pass on fragment shaders
    uint8_t needs_lds_barriers = 0;  // 1: 64-invocation compute shaders need extra workgroup barriers
    uint8_t reserved4[1]{};
    bool unorm8_export_bias = false;
    uint8_t reserved5[3]{};
};
static_assert(sizeof(Profile) == 64 && offsetof(Profile, max_shared_memory_size) == 8 &&
              offsetof(Profile, subgroup_size) == 16 && offsetof(Profile, support_float16) == 27 &&
              offsetof(Profile, supports_workgroup_memory_explicit_layout) == 50 &&
              offsetof(Profile, needs_lds_barriers) == 58 &&
              offsetof(Profile, support_float64) == 28 && offsetof(Profile, supports_gcn_shader) == 44 &&
              offsetof(Profile, supports_explicit_vertex_parameter) == 51 &&
              offsetof(Profile, supports_fragment_barycentric) == 52 &&
              offsetof(Profile, interpolate_in_shader) == 56 &&
              offsetof(Profile, needs_interpolated_integer_fix) == 57 && offsetof(Profile, unorm8_export_bias) == 60);

}  // namespace Shader
