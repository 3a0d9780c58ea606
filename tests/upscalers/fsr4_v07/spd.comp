#version 450
// Synthetic automatic exposure (test asset): writes the schedule's mip count as the exposure, its workgroup count
// into the counter and a sixteenth-size copy of the colour's red channel into the mip image.
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0) uniform texture2D color;
layout(binding = 35) uniform sampler point_sampler;
layout(binding = 21, r32ui) uniform writeonly uimage2D counter;
layout(binding = 22, r32f) uniform writeonly image2D mip;
layout(binding = 23, r32f) uniform writeonly image2D exposure;
layout(binding = 43) uniform Exposure { uint mips; uint groups; } e;

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p == ivec2(0)) {
        imageStore(exposure, ivec2(0, 0), vec4(float(e.mips)));
        imageStore(exposure, ivec2(1, 0), vec4(float(e.groups)));
        imageStore(counter, ivec2(0), uvec4(e.groups));
    }
    if (all(lessThan(p, imageSize(mip))))
        imageStore(mip, p, vec4(texelFetch(sampler2D(color, point_sampler), p * 16, 0).r));
}
