// The device facts the recompiler consults: a plain 64-byte record built once from the Vulkan device. Only the
// members that the front end reads are named; the other bytes belong to later users and stay zero here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Shader {

struct Profile {
    uint32_t max_viewport_width = 0;
    uint32_t max_viewport_height = 0;
    uint32_t max_shared_memory_size = 0;
    uint32_t spirv_version = 0x10600;
    uint32_t subgroup_size = 0;
    uint32_t bda_page_shift = 0;  // log2 of the page size of the device-address page table
    bool emulates_clip_distance = false;
    bool replicate_depth_compare = false;
    uint8_t reserved0 = 0;
    bool support_float16 = false;  // shaderFloat16
    bool support_float64 = false;  // shaderFloat64; without it float64 arithmetic is lowered
    bool supports_independent_denorm_modes = false;
    bool supports_independent_rounding_modes = false;
    bool supports_fp16_denorm_preserve = false;
    bool supports_fp16_denorm_flush = false;
    bool supports_fp16_round_to_zero = false;
    bool supports_fp32_denorm_preserve = false;
    bool supports_fp32_denorm_flush = false;
    bool supports_fp32_round_to_zero = false;
    bool supports_fp64_denorm_preserve = false;
    bool supports_fp64_denorm_flush = false;
    bool supports_fp64_round_to_zero = false;
    bool supports_fp16_inf_nan_preserve = false;
    bool supports_fp32_inf_nan_preserve = false;
    bool supports_fp64_inf_nan_preserve = false;
    bool supports_image_load_store_lod = false;        // VK_AMD_shader_image_load_store_lod
    bool supports_gcn_shader = false;                  // VK_AMD_gcn_shader
    bool supports_trinary_minmax = false;              // VK_AMD_shader_trinary_minmax
    bool supports_buffer_fp32_atomic_min_max = false;
    bool supports_image_fp32_atomic_min_max = false;
    bool supports_buffer_int64_atomics = false;
    bool supports_shared_int64_atomics = false;
    bool supports_workgroup_memory_explicit_layout = false;
    bool supports_explicit_vertex_parameter = false;  // VK_AMD_shader_explicit_vertex_parameter
    bool supports_fragment_barycentric = false;       // VK_KHR_fragment_shader_barycentric
    bool supports_shader_clock = false;
    bool supports_compute_derivative_group_linear = false;  // compute shaders may take implicit-LOD samples
    bool lower_left_origin_mode = false;
    bool interpolate_in_shader = false;
    uint8_t needs_interpolated_integer_fix = 0;  // 1: run the interpolated-integer pass on fragment shaders
    bool needs_lds_barriers = false;
    bool buffer_offsets_needed = false;  // buffers are bound up to 255 bytes early; the shader adds the offset
    bool unorm8_export_bias = false;
    uint8_t reserved2 = 0;
    bool has_stencil_export = false;
    uint8_t reserved3 = 0;
};
static_assert(sizeof(Profile) == 64 && offsetof(Profile, spirv_version) == 12 && offsetof(Profile, subgroup_size) == 16 &&
              offsetof(Profile, support_float16) == 27 && offsetof(Profile, supports_fp32_denorm_flush) == 35 &&
              offsetof(Profile, supports_fp16_inf_nan_preserve) == 40 &&
              offsetof(Profile, supports_trinary_minmax) == 45 && offsetof(Profile, supports_shader_clock) == 53 &&
              offsetof(Profile, supports_compute_derivative_group_linear) == 54 &&
              offsetof(Profile, lower_left_origin_mode) == 55 && offsetof(Profile, buffer_offsets_needed) == 59 &&
              offsetof(Profile, has_stencil_export) == 62 &&
              offsetof(Profile, support_float64) == 28 && offsetof(Profile, supports_gcn_shader) == 44 &&
              offsetof(Profile, supports_image_load_store_lod) == 43 &&
              offsetof(Profile, supports_buffer_fp32_atomic_min_max) == 46 &&
              offsetof(Profile, supports_explicit_vertex_parameter) == 51 &&
              offsetof(Profile, supports_fragment_barycentric) == 52 &&
              offsetof(Profile, interpolate_in_shader) == 56 &&
              offsetof(Profile, needs_interpolated_integer_fix) == 57 && offsetof(Profile, unorm8_export_bias) == 60);

}  // namespace Shader
