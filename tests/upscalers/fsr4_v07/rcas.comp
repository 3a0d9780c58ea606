#version 450
// Synthetic sharpening pass (test asset): doubles its input and adds four times the strength.
layout(local_size_x = 16, local_size_y = 16) in;
layout(binding = 6) uniform texture2D exposure;
layout(binding = 18) uniform texture2D source;
layout(binding = 35) uniform sampler point_sampler;
layout(binding = 32, rgba16f) uniform writeonly image2D result;
layout(binding = 43) uniform Sharpen { float s; uint packed_half; } sh;

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(p, imageSize(result))))
        return;
    vec4 v = texelFetch(sampler2D(source, point_sampler), p, 0);
    float e = texelFetch(sampler2D(exposure, point_sampler), ivec2(0), 0).r;
    float same = (sh.packed_half & 0xFFFFu) == (sh.packed_half >> 16) ? 1.0 : 0.0;
    imageStore(result, p, v * 2.0 + vec4(sh.s * 4.0, 0.0, same, e));
}
