#version 450
#extension GL_GOOGLE_include_directive : require

// The upscaler's own temporal anti-aliasing at render size equal to display size: this frame's colour at the
// unjittered position, blended with the history reprojected by the motion vectors where the history's stored
// depth says it is the same surface. Bits 8 to 12 of the mode word pick variants, bits 0 to 7 a diagnostic view.
layout(local_size_x = 8, local_size_y = 8) in;

layout(binding = 0) uniform sampler2D color_tex;
layout(binding = 1) uniform sampler2D depth_tex;
layout(binding = 2) uniform sampler2D motion_tex;
layout(binding = 3) uniform sampler2D history_tex;
layout(binding = 4, rgba16f) writeonly uniform image2D result_img;
layout(binding = 5, rgba32f) writeonly uniform image2D next_history;
layout(binding = 6, rgba16f) writeonly uniform image2D diagnostic_img;

layout(push_constant, std430) uniform Params {
    vec2 jitter;
    uint reset_history;
    uint pad;  // bits 0-7 diagnostic mode, bits 8-12 variants
    vec4 proj;
    vec4 prev_proj;
    vec4 previous_z;
} pc;

ivec2 S;

bool Finite(vec3 v) {
    return !any(isnan(v)) && !any(isinf(v));
}
float Luma(vec3 v) {
    return dot(v, vec3(0.2126, 0.7152, 0.0722));
}
vec3 Tonemap(vec3 v) {
    v = max(v, vec3(0.0));
    return v / (1.0 + Luma(v));
}
vec3 Untonemap(vec3 v) {
    return v / max(1.0 - Luma(v), 1e-4);
}
vec3 YCoCg(vec3 v) {
    return vec3(dot(v, vec3(0.25, 0.5, 0.25)), dot(v, vec3(0.5, 0.0, -0.5)), dot(v, vec3(-0.25, 0.5, -0.25)));
}
vec3 FromYCoCg(vec3 v) {
    return vec3(v.x + v.y - v.z, v.x + v.z, v.x - v.y - v.z);
}
vec4 Fetch(sampler2D t, ivec2 c) {
    return texelFetch(t, clamp(c, ivec2(0), S - 1), 0);
}
vec3 Bilinear(sampler2D t, vec2 x) {
    const vec2 b = floor(x);
    const vec2 f = x - b;
    const ivec2 i = ivec2(b);
    return mix(mix(Fetch(t, i).rgb, Fetch(t, i + ivec2(1, 0)).rgb, f.x),
               mix(Fetch(t, i + ivec2(0, 1)).rgb, Fetch(t, i + ivec2(1, 1)).rgb, f.x), f.y);
}
vec3 Clip(vec3 h, vec3 lo, vec3 hi) {
    const vec3 e = max((hi - lo) * 0.5, vec3(1e-5));
    const vec3 o = h - (hi + lo) * 0.5;
    const vec3 a = abs(o / e);
    const float m = max(a.x, max(a.y, a.z));
    return m > 1.0 ? (hi + lo) * 0.5 + o / m : h;
}
float DepthAt(ivec2 c) {
    return Fetch(depth_tex, c).x;
}
float DepthSlope(float depth, ivec2 source, ivec2 axis) {
    const float l = depth - DepthAt(source - axis);
    const float r = DepthAt(source + axis) - depth;
    const float s = abs(l) < abs(r) ? l : r;
    return abs(s) <= max(2e-7, 0.1 * abs(pc.proj.z - depth)) ? s : 0.0;
}

void main() {
    S = imageSize(result_img);
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= S.x || p.y >= S.y)
        return;
    const uint diag = pc.pad & 255u;
    const uint variant = pc.pad >> 8;

    const vec2 pos = vec2(p) + pc.jitter;
    const ivec2 centre = clamp(ivec2(floor(pos + 0.5)), ivec2(0), S - 1);
    ivec2 source = centre;

    vec3 rgb_lo = vec3(1e30), rgb_hi = vec3(-1e30), lo = vec3(1e30), hi = vec3(-1e30);
    vec3 filtered = vec3(0.0), m1 = vec3(0.0), m2 = vec3(0.0);
    float wsum = 0.0;
    for (int y = -1; y <= 1; ++y) {
        for (int x = -1; x <= 1; ++x) {
            vec3 v = Fetch(color_tex, centre + ivec2(x, y)).rgb;
            if (!Finite(v))
                v = vec3(0.0);
            rgb_lo = min(rgb_lo, v);
            rgb_hi = max(rgb_hi, v);
            const vec2 d = vec2(centre + ivec2(x, y)) - pos;
            const float w = exp(-2.29 * dot(d, d));
            const vec3 t = Tonemap(v);
            filtered += t * w;
            wsum += w;
            const vec3 s = YCoCg(t);
            m1 += s;
            m2 += s * s;
            lo = min(lo, s);
            hi = max(hi, s);
        }
    }
    const vec3 current = (variant & 8u) != 0u ? Untonemap(filtered / wsum) : Bilinear(color_tex, pos);
    rgb_lo = min(rgb_lo, current);
    rgb_hi = max(rgb_hi, current);
    lo = min(lo, YCoCg(Tonemap(current)));
    hi = max(hi, YCoCg(Tonemap(current)));

    // The nearest surface around the centre, with its depth carried to the unjittered position along the slope.
    float depth = DepthAt(source);
    for (int y = -1; y <= 1; ++y) {
        for (int x = -1; x <= 1; ++x) {
            const ivec2 c = clamp(centre + ivec2(x, y), ivec2(0), S - 1);
            const float d = DepthAt(c);
            if (d < depth) {
                depth = d;
                source = c;
            }
        }
    }
    if (depth < 1.0) {
        const vec2 slope = vec2(DepthSlope(depth, source, ivec2(1, 0)), DepthSlope(depth, source, ivec2(0, 1)));
        depth = clamp(depth + dot(pos - vec2(source), slope), 0.0, 0.99999988);
    }

    vec3 result = current;
    float weight = 0.0;
    vec3 history_colour = current, direct_colour = current;
    float displacement = 0.0;
    if (pc.reset_history == 0u) {
        const vec2 motion = texelFetch(motion_tex, source, 0).xy;
        const vec2 prev = vec2(p) + motion;
        if (diag != 0u) {
            direct_colour = texelFetch(history_tex, p, 0).rgb;
            displacement = length(prev - vec2(p));
        }
        const bool finite_motion = !any(isnan(motion)) && !any(isinf(motion));
        if (finite_motion && all(greaterThanEqual(prev, vec2(0.0))) && all(lessThanEqual(prev, vec2(S - 1)))) {
            float expected = 1.0;
            if (depth < 1.0) {
                const vec2 uv = (pos + 0.5 - pc.jitter) / vec2(S);
                const vec2 ndc = vec2(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y);
                const float z = pc.proj.w / min(depth - pc.proj.z, -1e-8);
                const float pz = dot(pc.previous_z, vec4(ndc.x * z / pc.proj.x, ndc.y * z / pc.proj.y, z, 1.0));
                expected = pz <= 0.0 ? -1.0 : pc.prev_proj.z + pc.prev_proj.w / pz;
            }
            const ivec2 base = p + ivec2(floor(motion));
            const vec2 f = motion - floor(motion);
            const float threshold = max(2e-7, 0.02 * abs(pc.prev_proj.z - expected));
            vec3 hist = vec3(0.0);
            float coverage = 0.0;
            for (int y = 0; y <= 1; ++y) {
                for (int x = 0; x <= 1; ++x) {
                    const vec4 tap = Fetch(history_tex, base + ivec2(x, y));
                    const float w = (x == 0 ? 1.0 - f.x : f.x) * (y == 0 ? 1.0 - f.y : f.y);
                    bool counted = (depth >= 1.0 && tap.a >= 1.0) ||
                                   (depth < 1.0 && tap.a < 1.0 && abs(tap.a - expected) <= threshold);
                    counted = counted || ((variant & 16u) == 0u && length(motion) < 1.0 && tap.a < expected &&
                                          expected < 1.0);
                    if (counted && Finite(tap.rgb) && !isnan(tap.a) && !isinf(tap.a)) {
                        hist += tap.rgb * w;
                        coverage += w;
                    }
                }
            }
            if (expected >= 0.0 && coverage > 0.01) {
                const vec3 sample_colour = hist / coverage;
                const float moving = clamp(length(motion) / 8.0, 0.0, 1.0);
                vec3 clipped;
                if ((variant & 2u) != 0u) {
                    vec3 box_lo = lo, box_hi = hi;
                    if ((variant & 4u) != 0u) {
                        const vec3 mean = m1 / 9.0;
                        const vec3 sigma = sqrt(max(m2 / 9.0 - mean * mean, vec3(0.0)));
                        const float g = mix(1.25, 0.9, moving);
                        box_lo = max(lo, mean - g * sigma);
                        box_hi = min(hi, mean + g * sigma);
                    }
                    clipped = Untonemap(FromYCoCg(Clip(YCoCg(Tonemap(sample_colour)), box_lo, box_hi)));
                } else {
                    clipped = clamp(sample_colour, rgb_lo, rgb_hi);
                }
                weight = mix(0.98, 0.85, moving) * coverage;
                result = (variant & 1u) != 0u ? Untonemap(mix(Tonemap(current), Tonemap(clipped), weight))
                                               : mix(current, clipped, weight);
                history_colour = clipped;
            }
        }
    }
    const vec3 shown = diag == 2u ? current : diag == 3u ? history_colour : result;
    imageStore(result_img, p, vec4(shown, diag != 0u ? weight : 1.0));
    imageStore(next_history, p, vec4(result, depth));
    if (diag != 0u)
        imageStore(diagnostic_img, p, diag == 2u ? vec4(direct_colour, displacement) : vec4(history_colour, weight));
}
