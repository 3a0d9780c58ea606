#version 450
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_GOOGLE_include_directive : require

// Per-pixel motion vectors from the G-buffer depth and the game's current and previous cameras, replaced where the
// game's velocity target (mode 2) or the object-motion image (mode 1) knows the pixel's motion.
layout(local_size_x = 8, local_size_y = 8) in;

layout(binding = 0) uniform texture2D depth_tex;
layout(binding = 1, rg16f) writeonly uniform image2D motion_img;
layout(binding = 2) uniform texture2D object_tex;

#include "camera_motion_common.glsl"

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= int(pc.size.x) || p.y >= int(pc.size.y))
        return;
    const Reprojected r = Reproject(p, texelFetch(depth_tex, p, 0).x);
    vec2 result = r.motion;
    if (pc.mode == 2u && !r.sky) {
        // The game's velocity target holds NDC offsets with x mirrored.
        const vec2 velocity = texelFetch(object_tex, p, 0).xy;
        if (Finite2(velocity))
            result = vec2(-velocity.x, velocity.y) * pc.size * 0.5;
    } else if (pc.mode == 1u) {
        const vec4 o = texelFetch(object_tex, p, 0);
        const float depth_threshold = max(2e-7, (pc.proj.z - r.depth) * 0.01);
        if (o.z > 0.99 && abs(o.w - r.depth) < depth_threshold && Finite2(o.xy))
            result = o.xy;
    }
    imageStore(motion_img, p, vec4(result, 0.0, 0.0));
}
