#version 450

// Many buffer-to-buffer copies in one dispatch: workgroup w carries out region w, its 64 invocations moving one
// dword each per step.

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(push_constant) uniform Push {
    uint count;
};
layout(std430, set = 0, binding = 0) readonly buffer Source {
    uint src[];
};
layout(std430, set = 0, binding = 1) writeonly buffer Destination {
    uint dst[];
};
// Per region: source dword offset, destination dword offset, dword count, unused.
layout(std430, set = 0, binding = 2) readonly buffer Regions {
    uvec4 regions[];
};

void main() {
    const uint w = gl_WorkGroupID.x;
    if (w >= count) {
        return;
    }
    const uvec4 region = regions[w];
    for (uint i = gl_LocalInvocationIndex; i < region.z; i += 64) {
        dst[region.y + i] = src[region.x + i];
    }
}
