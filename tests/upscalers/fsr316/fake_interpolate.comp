#version 450
#extension GL_EXT_samplerless_texture_functions : require

// The stand-in interpolation: the mean of the current frame and the previous one (the current one after a reset),
// then the current frame becomes the previous one.
layout(local_size_x = 8, local_size_y = 8) in;

layout(set = 0, binding = 0) uniform texture2D r_current;
layout(set = 0, binding = 1, rgba8) uniform image2D rw_previous;
layout(set = 0, binding = 2, rgba8) uniform writeonly image2D rw_output;
layout(set = 0, binding = 3) uniform Constants {
    uvec2 size;
    uint reset;
    uint pad;
} cb;

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= int(cb.size.x) || p.y >= int(cb.size.y))
        return;
    const vec4 current = texelFetch(r_current, p, 0);
    const vec4 previous = cb.reset != 0u ? current : imageLoad(rw_previous, p);
    imageStore(rw_output, p, vec4((current.rgb + previous.rgb) * 0.5, 1.0));
    imageStore(rw_previous, p, current);
}
