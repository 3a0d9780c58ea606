#version 450
#extension GL_EXT_samplerless_texture_functions : require

// Puts the current frame's UI over a generated frame: wherever the frame differs from its picture before the UI
// by more than 1.5/255 in some colour channel, the frame's colour replaces the generated one.
layout(local_size_x = 8, local_size_y = 8) in;

layout(push_constant) uniform Constants {
    ivec2 size;
};

layout(binding = 0, rgba8) writeonly uniform image2D generated_img;
layout(binding = 1) uniform texture2D color_tex;
layout(binding = 2) uniform texture2D hudless_tex;

void main() {
    const ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (pixel.x >= size.x || pixel.y >= size.y)
        return;
    const vec3 color = texelFetch(color_tex, pixel, 0).rgb;
    const vec3 hudless = texelFetch(hudless_tex, pixel, 0).rgb;
    const vec3 difference = abs(color - hudless);
    if (max(difference.r, max(difference.g, difference.b)) > 1.5 / 255.0)
        imageStore(generated_img, pixel, vec4(color, 1.0));
}
