#version 450
#extension GL_EXT_samplerless_texture_functions : require

// Copies the scene depth of a captured frame into the frame generator's own R32F image, texel for texel.
layout(local_size_x = 8, local_size_y = 8) in;

layout(push_constant) uniform Constants {
    vec2 size;
};

layout(binding = 0) uniform texture2D depth_tex;
layout(binding = 1, r32f) writeonly uniform image2D depth_img;

void main() {
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (pixel.x >= int(size.x) || pixel.y >= int(size.y))
        return;
    imageStore(depth_img, pixel, vec4(texelFetch(depth_tex, pixel, 0).r, 0.0, 0.0, 0.0));
}
