#version 450
// The test plug-in's "upscale": the colour input resampled bilinearly onto the output, texel centres aligned and
// edges clamped, as a linear blit would.
#extension GL_EXT_samplerless_texture_functions : require
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 0) uniform texture2D color_in;
layout(set = 0, binding = 1, rgba16f) uniform writeonly image2D color_out;

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    const ivec2 out_size = imageSize(color_out);
    if (any(greaterThanEqual(p, out_size)))
        return;
    const ivec2 in_size = textureSize(color_in, 0);
    const vec2 at = (vec2(p) + 0.5) * vec2(in_size) / vec2(out_size) - 0.5;
    const vec2 base = floor(at);
    const vec2 f = at - base;
    const ivec2 b = ivec2(base);
    const ivec2 hi = in_size - 1;
    const vec4 t00 = texelFetch(color_in, clamp(b, ivec2(0), hi), 0);
    const vec4 t10 = texelFetch(color_in, clamp(b + ivec2(1, 0), ivec2(0), hi), 0);
    const vec4 t01 = texelFetch(color_in, clamp(b + ivec2(0, 1), ivec2(0), hi), 0);
    const vec4 t11 = texelFetch(color_in, clamp(b + ivec2(1, 1), ivec2(0), hi), 0);
    imageStore(color_out, p, mix(mix(t00, t10, f.x), mix(t01, t11, f.x), f.y));
}
