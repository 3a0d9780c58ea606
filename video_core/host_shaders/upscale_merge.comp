#version 450
#extension GL_EXT_samplerless_texture_functions : require

// Writes the upscaled colour back into the game's scene colour, keeping the scene's alpha; modes 1 and 2 show the
// reactive mask or the motion vectors instead.
layout(local_size_x = 8, local_size_y = 8) in;

layout(binding = 0, rgba16f) readonly uniform image2D upscaled;
layout(binding = 1, rgba16f) uniform image2D scene;
layout(binding = 2, r8) readonly uniform image2D reactive;
layout(binding = 3) uniform texture2D motion;
layout(binding = 4) uniform texture2D objects;

layout(push_constant, std430) uniform Params {
    uint mode;
} pc;

ivec2 MapOnto(ivec2 p, ivec2 from, ivec2 onto) {
    return min(p * onto / from, onto - 1);
}

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    const ivec2 size = imageSize(scene);
    if (p.x >= size.x || p.y >= size.y)
        return;
    const float a = imageLoad(scene, p).a;
    vec3 color = imageLoad(upscaled, p).rgb;
    if (pc.mode == 1u) {
        const float m = imageLoad(reactive, MapOnto(p, size, imageSize(reactive))).r;
        color = mix(color * 0.25, vec3(4.0, 0.0, 0.0), m);
    } else if (pc.mode == 2u) {
        const ivec2 msize = textureSize(motion, 0);
        const ivec2 q = MapOnto(p, size, msize);
        const vec2 mv = texelFetch(motion, q, 0).xy;
        const bool object = textureSize(objects, 0) == msize && texelFetch(objects, q, 0).z > 0.99;
        const float luma = dot(min(color, vec3(1.0)), vec3(0.3, 0.6, 0.1));
        color = luma * 0.3 + vec3(clamp(abs(mv.x) / 8.0, 0.0, 1.0), clamp(abs(mv.y) / 8.0, 0.0, 1.0),
                                  object ? 0.6 : 0.0);
    }
    imageStore(scene, p, vec4(color, a));
}
