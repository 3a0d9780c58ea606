#version 450

// The baseline of the upscaler pass benchmark: one texel read and one written per pixel.
layout(local_size_x = 8, local_size_y = 8) in;
layout(binding = 0, rgba16f) readonly uniform image2D src;
layout(binding = 1, rgba16f) writeonly uniform image2D dst;

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x < imageSize(dst).x && p.y < imageSize(dst).y)
        imageStore(dst, p, imageLoad(src, p));
}
