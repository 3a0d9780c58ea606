#version 450
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_GOOGLE_include_directive : require

// The camera-motion overlay on the display image: a motion tint, device or view depth, the previous frame fetched
// along the motion vectors, or the reprojection error. Every mode keeps this frame's picture for the next one.
layout(local_size_x = 8, local_size_y = 8) in;

layout(binding = 0) uniform texture2D depth_tex;
layout(binding = 1, rgba8) uniform image2D color_img;
layout(binding = 2, std430) readonly buffer PrevFrame {
    uint prev_frame[];
};
layout(binding = 3, std430) writeonly buffer NextFrame {
    uint next_frame[];
};

#include "camera_motion_common.glsl"

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= int(pc.size.x) || p.y >= int(pc.size.y))
        return;
    const Reprojected r = Reproject(p, texelFetch(depth_tex, p, 0).x);
    const vec4 current = imageLoad(color_img, p);
    next_frame[p.y * int(pc.size.x) + p.x] = packUnorm4x8(current);
    if (pc.mode == 3u || pc.mode == 4u) {
        const ivec2 prev_pixel = ivec2(floor(r.uv * pc.size + r.motion + pc.previous_jitter - pc.jitter));
        vec4 prev = vec4(0.0, 0.0, 0.0, 1.0);
        if (all(greaterThanEqual(prev_pixel, ivec2(0))) && all(lessThan(prev_pixel, ivec2(pc.size))))
            prev = unpackUnorm4x8(prev_frame[prev_pixel.y * int(pc.size.x) + prev_pixel.x]);
        const vec3 colour = pc.mode == 3u ? prev.rgb : abs(prev.rgb - current.rgb) * 4.0;
        imageStore(color_img, p, vec4(colour, current.a));
    } else if (pc.mode == 1u) {
        imageStore(color_img, p, vec4(fract(r.depth * 4.0), r.depth, r.depth < 0.0 ? 1.0 : 0.0, 1.0));
    } else if (pc.mode == 2u) {
        const float v = r.z / 50.0;
        imageStore(color_img, p, vec4(fract(v * 4.0), v, v < 0.0 ? 1.0 : 0.0, 1.0));
    } else {
        const vec3 mv_color = r.sky ? vec3(0.0, 0.0, 0.3) : vec3(0.5 + r.motion / 128.0, 0.5);
        imageStore(color_img, p, vec4(mix(current.rgb, mv_color, 0.75), current.a));
    }
}
