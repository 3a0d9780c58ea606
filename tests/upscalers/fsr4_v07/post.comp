#version 450
// Synthetic post pass (test asset): unpacks the scratch word into the output (or the sharpening input), the
// history and the next recurrent state.
layout(local_size_x = 16, local_size_y = 16) in;
layout(binding = 9) uniform texture2D reprojected;
layout(binding = 35) uniform sampler point_sampler;
layout(binding = 22, rgba16f) uniform writeonly image2D history;
layout(binding = 23, rgba16f) uniform writeonly image2D target;
layout(binding = 27, rgba8) uniform writeonly image2D recurrent;
layout(binding = 32) buffer Scratch { uint data[]; } scratch;
layout(binding = 43) uniform Main {
    layout(offset = 64) uint A;
    uint B;
} m;

void main() {
    uvec2 p = gl_GlobalInvocationID.xy;
    if (p.x >= m.A || p.y >= m.B)
        return;
    uint v = scratch.data[4u + p.y * m.A + p.x];
    float rep = texelFetch(sampler2D(reprojected, point_sampler), ivec2(p), 0).r;
    vec4 result = vec4(float(v & 1023u), float((v >> 10) & 1023u), rep, 1.0);
    imageStore(history, ivec2(p), result);
    imageStore(target, ivec2(p), result);
    imageStore(recurrent, ivec2(p), vec4(float(v & 255u) / 255.0, 0.0, 0.0, 0.0));
}
