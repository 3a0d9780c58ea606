#version 450
#extension GL_EXT_samplerless_texture_functions : require

// Reads every texel of a sampled image (level 0) into a buffer of vec4, row after row.
layout(local_size_x = 8, local_size_y = 8) in;

layout(push_constant) uniform Constants {
    ivec2 size;
};

layout(binding = 0) uniform texture2D source;
layout(binding = 1, std430) writeonly buffer Texels {
    vec4 texels[];
};

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= size.x || p.y >= size.y)
        return;
    texels[p.y * size.x + p.x] = texelFetch(source, p, 0);
}
