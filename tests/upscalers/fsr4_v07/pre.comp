#version 450
// Synthetic pre pass (test asset): sums its inputs per output texel into the scratch buffer, behind a header
// holding the aligned size, and keeps the low bits as the reprojected colour.
layout(local_size_x = 16, local_size_y = 16) in;
layout(binding = 0) uniform texture2D history;
layout(binding = 1) uniform texture2D motion;
layout(binding = 2) uniform texture2D depth;
layout(binding = 3) uniform texture2D color;
layout(binding = 4) uniform texture2D recurrent;
layout(binding = 6) uniform texture2D exposure;
layout(binding = 35) uniform sampler point_sampler;
layout(binding = 24, rgba16f) uniform writeonly image2D reprojected;
layout(binding = 32) buffer Scratch { uint data[]; } scratch;
layout(binding = 43) uniform Main {
    layout(offset = 24) float jitter_x;
    layout(offset = 64) uint A;
    uint B;
    uint reset;
    uint rw;
    uint rh;
    float E;
} m;
layout(binding = 34) uniform Weights { uvec4 w[64]; } weights;

vec4 Fetch(texture2D t, ivec2 p) { return texelFetch(sampler2D(t, point_sampler), p, 0); }

void main() {
    uvec2 p = gl_GlobalInvocationID.xy;
    if (p.x == 0 && p.y == 0) {
        scratch.data[0] = m.A;
        scratch.data[1] = m.B;
    }
    if (p.x >= m.A || p.y >= m.B)
        return;
    ivec2 s = ivec2(p.x * m.rw / m.A, p.y * m.rh / m.B);
    vec4 c = Fetch(color, s);
    uint value = uint(c.r) + 2u * uint(c.g) + uint(Fetch(depth, s).r) + uint(Fetch(motion, s).r);
    if (m.reset == 0u)
        value += uint(Fetch(history, ivec2(p)).r);
    value += uint(round(Fetch(recurrent, ivec2(p)).r * 255.0));
    uint j = (p.x + p.y) & 255u;
    value += weights.w[j >> 2][j & 3u] & 255u;
    value += uint(Fetch(exposure, ivec2(0)).r);
    value += uint(m.jitter_x * 8.0 + 8.0) + uint(m.E);
    scratch.data[4u + p.y * m.A + p.x] = value;
    imageStore(reprojected, ivec2(p), vec4(float(value & 1023u), 0.0, 0.0, 1.0));
}
