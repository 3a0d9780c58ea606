// The camera-motion block and the reprojection of one pixel, shared by the motion pass and its debug overlay.
layout(push_constant, std430) uniform Constants {
    vec4 reproject[3];  // current view point -> previous view point (rows of a 3x4 matrix)
    vec4 proj;          // scale x, scale y, depth A, depth B: device depth = A + B / z
    vec4 prev_proj;
    vec2 size;
    vec2 jitter;
    vec2 previous_jitter;
    uint mode;
} pc;

struct Reprojected {
    float depth;
    vec2 uv;        // pixel centre over the size
    vec2 scene_uv;  // the same without this frame's jitter
    bool sky;
    float z;
    vec2 motion;    // render pixels from the current position to last frame's
};

Reprojected Reproject(ivec2 p, float depth) {
    Reprojected r;
    r.depth = depth;
    r.uv = (vec2(p) + 0.5) / pc.size;
    r.scene_uv = r.uv - pc.jitter / pc.size;
    const vec2 ndc = vec2(r.scene_uv.x * 2.0 - 1.0, 1.0 - r.scene_uv.y * 2.0);
    r.sky = depth >= 1.0;
    const float denom = min(depth - pc.proj.z, -1e-8);
    r.z = r.sky ? 1.0 : pc.proj.w / denom;
    // A point, or for the sky a direction that only the camera's rotation moves.
    const vec4 view = vec4(ndc.x * r.z / pc.proj.x, ndc.y * r.z / pc.proj.y, r.z, r.sky ? 0.0 : 1.0);
    const vec3 prev_view = vec3(dot(pc.reproject[0], view), dot(pc.reproject[1], view), dot(pc.reproject[2], view));
    const vec2 prev_ndc = vec2(prev_view.x * pc.prev_proj.x, prev_view.y * pc.prev_proj.y) / max(prev_view.z, 1e-4);
    const vec2 prev_uv = vec2(prev_ndc.x * 0.5 + 0.5, 0.5 - prev_ndc.y * 0.5);
    r.motion = (prev_uv - r.scene_uv) * pc.size;
    return r;
}

bool Finite2(vec2 v) {
    return !any(isnan(v)) && !any(isinf(v));
}
