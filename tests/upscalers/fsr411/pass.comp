#version 450
// Synthetic replay pass (test asset), one of five kinds chosen by a define; its resources carry the names the
// replay upscaler binds by.
#if defined(KIND_SPD)
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0) uniform texture2D r_input_color;
layout(binding = 1, r32ui) uniform writeonly uimage2D rw_spd_global_atomic;
layout(binding = 2, r32f) uniform writeonly image2D rw_autoexp_mip_5;
layout(binding = 3, r32f) uniform writeonly image2D rw_auto_exposure_texture;
layout(binding = 4) uniform AutoExposureSPDConstantsBlock { uint mips; uint groups; } AutoExposureSPDConstants;
layout(binding = 5) uniform sampler s_point;
void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p == ivec2(0)) {
        imageStore(rw_auto_exposure_texture, ivec2(0), vec4(float(AutoExposureSPDConstants.mips)));
        imageStore(rw_spd_global_atomic, ivec2(0), uvec4(AutoExposureSPDConstants.groups));
    }
    if (all(lessThan(p, imageSize(rw_autoexp_mip_5))))
        imageStore(rw_autoexp_mip_5, p, texelFetch(sampler2D(r_input_color, s_point), p, 0));
}
#elif defined(KIND_PRE)
layout(local_size_x = 16, local_size_y = 16) in;
layout(binding = 0) uniform texture2D r_input_color;
layout(binding = 1) uniform texture2D r_depth;
layout(binding = 2) uniform texture2D r_velocity;
layout(binding = 3) uniform texture2D r_history_color;
layout(binding = 4) uniform texture2D r_auto_exposure_texture;
layout(binding = 5, rgba16f) uniform writeonly image2D rw_reprojected_color;
layout(binding = 6) buffer ScratchBlock { uint d[]; } ScratchBuffer;
layout(binding = 7) uniform ConstantsBlock { layout(offset = 64) uint ow; uint oh; uint reset; uint rw; uint rh; } MLSR_Optimized_Constants;
layout(binding = 8) uniform sampler s_point;
void main() {
    uvec2 p = gl_GlobalInvocationID.xy;
    if (p.x >= MLSR_Optimized_Constants.ow || p.y >= MLSR_Optimized_Constants.oh)
        return;
    ivec2 s = ivec2(p.x * MLSR_Optimized_Constants.rw / MLSR_Optimized_Constants.ow,
                    p.y * MLSR_Optimized_Constants.rh / MLSR_Optimized_Constants.oh);
    float c = texelFetch(sampler2D(r_input_color, s_point), s, 0).r;
    float e = texelFetch(sampler2D(r_auto_exposure_texture, s_point), ivec2(0), 0).r;
    float unused = texelFetch(sampler2D(r_depth, s_point), s, 0).r * 0.0 +
                   texelFetch(sampler2D(r_velocity, s_point), s, 0).r * 0.0 +
                   texelFetch(sampler2D(r_history_color, s_point), ivec2(p), 0).r * 0.0;
    imageStore(rw_reprojected_color, ivec2(p), vec4(c + e + unused, 0.0, 0.0, 1.0));
    if (p == uvec2(0))
        ScratchBuffer.d[0] = 0u;
}
#elif defined(KIND_NET)
layout(local_size_x = 64) in;
layout(binding = 0) buffer ScratchBlock { uint d[]; } ScratchBuffer;
layout(binding = 1) readonly buffer InitializerBlock { uint d[]; } InitializerBuffer_1;
layout(binding = 2) uniform SizesBlock { uvec4 size[17]; } CsTensorSizes;
void main() {
    if (gl_GlobalInvocationID.x == 0 && gl_GlobalInvocationID.y == 0)
        ScratchBuffer.d[1] += (InitializerBuffer_1.d[0] & 1u) + CsTensorSizes.size[0].x;
}
#elif defined(KIND_POST)
layout(local_size_x = 16, local_size_y = 16) in;
layout(binding = 0) uniform texture2D r_reprojected_color;
layout(binding = 1, rgba16f) uniform writeonly image2D rw_mlsr_output_color;
layout(binding = 2, rgba16f) uniform writeonly image2D rw_history_color;
layout(binding = 3, rgba8) uniform writeonly image2D rw_recurrent_0;
layout(binding = 4) uniform ConstantsBlock { layout(offset = 64) uint ow; uint oh; } MLSR_Optimized_Constants;
layout(binding = 5) uniform sampler s_point;
void main() {
    // Each invocation covers 2 x 2 texels: the dispatch is a thirty-second of the output each way.
    for (uint j = 0u; j < 4u; ++j) {
        uvec2 p = gl_GlobalInvocationID.xy * 2u + uvec2(j & 1u, j >> 1);
        if (p.x >= MLSR_Optimized_Constants.ow || p.y >= MLSR_Optimized_Constants.oh)
            continue;
        vec4 v = texelFetch(sampler2D(r_reprojected_color, s_point), ivec2(p), 0);
        imageStore(rw_mlsr_output_color, ivec2(p), v);
        imageStore(rw_history_color, ivec2(p), v);
        imageStore(rw_recurrent_0, ivec2(p), vec4(0.0));
    }
}
#elif defined(KIND_RCAS)
layout(local_size_x = 16, local_size_y = 16) in;
layout(binding = 0) uniform texture2D r_rcas_input;
layout(binding = 1, rgba16f) uniform writeonly image2D rw_rcas_output;
layout(binding = 2) uniform RcasBlock { float s; uint packed_half; } cbRCAS;
layout(binding = 3) uniform sampler s_point;
void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, imageSize(rw_rcas_output))))
        return;
    vec4 v = texelFetch(sampler2D(r_rcas_input, s_point), p, 0);
    imageStore(rw_rcas_output, p, v * 2.0 + vec4(cbRCAS.s * 4.0, 0.0, 0.0, 0.0));
}
#endif
