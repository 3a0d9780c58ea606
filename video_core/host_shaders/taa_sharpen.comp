#version 450

// Contrast-adaptive sharpening of the resolved image (FSR 1's robust RCAS on taps scaled into 0..1), mixed with
// the unsharpened centre by the strength; a strength above 1 extrapolates.
layout(local_size_x = 8, local_size_y = 8) in;

layout(binding = 0, rgba32f) readonly uniform image2D resolved_img;
#ifdef LDR_OUTPUT
layout(binding = 1, rgba8) writeonly uniform image2D result_img;
#else
layout(binding = 1, rgba16f) writeonly uniform image2D result_img;
#endif

layout(push_constant, std430) uniform Params {
    float strength;
} pc;

vec3 Load(ivec2 q) {
    return max(imageLoad(resolved_img, clamp(q, ivec2(0), imageSize(resolved_img) - 1)).rgb, vec3(0.0));
}

void main() {
    const ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    if (p.x >= imageSize(result_img).x || p.y >= imageSize(result_img).y)
        return;
    const float amount = clamp(pc.strength, 0.0, 2.0);
    const vec3 e = Load(p);
    if (amount == 0.0) {
        imageStore(result_img, p, vec4(e, 1.0));
        return;
    }
    const vec3 b = Load(p + ivec2(0, -1)), d = Load(p + ivec2(-1, 0)), f = Load(p + ivec2(1, 0)),
               h = Load(p + ivec2(0, 1));
    const vec3 peak = max(max(max(b, d), max(f, h)), e);
    const float scale = max(1.0, max(peak.r, max(peak.g, peak.b)));
    const vec3 low = min(min(min(b, d), min(f, h)), e);
    if (all(lessThanEqual(peak - low, vec3(1e-6 * scale)))) {
        imageStore(result_img, p, vec4(e, 1.0));
        return;
    }
    const vec3 sb = b / scale, sd = d / scale, se = e / scale, sf = f / scale, sh = h / scale;
    const vec3 mn4 = min(min(sb, sd), min(sf, sh)), mx4 = max(max(sb, sd), max(sf, sh));
    const float tiny = 1.0 / 16384.0;
    const vec3 hit_min = min(mn4, se) / max(4.0 * mx4, vec3(tiny));
    const vec3 hit_max = (1.0 - max(mx4, se)) / min(4.0 * mn4 - 4.0, vec3(-tiny));
    const vec3 lobe_rgb = max(-hit_min, hit_max);
    const float sharpness = exp2(-2.0 * (1.0 - min(amount, 1.0)));
    const float lobe = max(-(0.25 - 1.0 / 16.0), min(max(lobe_rgb.r, max(lobe_rgb.g, lobe_rgb.b)), 0.0)) * sharpness;
    const vec3 sharpened = ((sb + sd + sh + sf) * lobe + se) / (4.0 * lobe + 1.0);
    imageStore(result_img, p, vec4(clamp(mix(e, sharpened * scale, amount), vec3(0.0), vec3(scale)), 1.0));
}
