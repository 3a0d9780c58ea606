#version 450

// The last colour step before presenting: in SDR, optional sRGB decoding of the input, then an sRGB-style encoding
// whose curve the game's gamma adjusts; in HDR the colour passes unchanged. Alpha always passes unchanged.
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;

layout(set = 0, binding = 0) uniform sampler2D texSampler;

layout(push_constant) uniform Settings {
    float gamma;
    uint hdr;
    uint srgb_input;
} settings;

vec3 DecodeSrgb(vec3 x) {
    vec3 low = x / 12.92;
    vec3 high = pow(max(x + 0.055, 0.0) / 1.055, vec3(2.4));
    return mix(high, low, lessThan(x, vec3(0.040449936)));
}

vec3 Encode(vec3 x, float gamma) {
    vec3 low = x * 12.92 / gamma;
    vec3 high = 1.055 * pow(x, vec3(1.0 / (3.4 - gamma))) - 0.055;
    return mix(high, low, lessThan(x, vec3(0.0031308)));
}

void main() {
    vec4 s = texture(texSampler, uv);
    if (settings.hdr != 0u) {
        color = s;
        return;
    }
    vec3 rgb = s.rgb;
    if (settings.srgb_input != 0u)
        rgb = DecodeSrgb(rgb);
    color = vec4(Encode(rgb, settings.gamma), s.a);
}
