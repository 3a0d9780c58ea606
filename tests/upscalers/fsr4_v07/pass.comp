#version 450
// Synthetic model pass PASS (test asset): each invocation steps ROWS texels of one column of the scratch
// buffer, mixing in one word of the initializer data.
layout(local_size_x = LOCAL_X) in;
layout(binding = 0) readonly buffer Source { uint d[]; } src;
layout(binding = 1) readonly buffer Initializer { uint d[]; } init;
layout(binding = 2) buffer Target { uint d[]; } dst;
layout(binding = 3) buffer Spare { uint d[]; } spare;

void main() {
    uint A = src.d[0];
    uint B = src.d[1];
    uint x = gl_GlobalInvocationID.x;
    if (x >= A)
        return;
    for (uint r = 0u; r < uint(ROWS); ++r) {
        uint y = gl_GlobalInvocationID.y * uint(ROWS) + r;
        if (y >= B)
            break;
        uint i = 4u + y * A + x;
        dst.d[i] = src.d[i] * 3u + uint(PASS) + init.d[(uint(PASS) * 37u + i) % 22304u];
    }
    if (x == 0xFFFFFFFFu)
        spare.d[0] = 0u;
}
