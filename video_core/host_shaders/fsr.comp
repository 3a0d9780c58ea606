#version 450
// FSR 1 in half precision: EASU (edge-adaptive spatial upsampling) when EASU is defined, otherwise RCAS (robust
// contrast-adaptive sharpening). Each workgroup of 64 lanes covers a 16x16 tile of the output, four pixels a lane.
#extension GL_EXT_shader_explicit_arithmetic_types_float16 : require
#extension GL_EXT_shader_explicit_arithmetic_types_int16 : require

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(set = 0, binding = 0) uniform texture2D InputTexture;
layout(set = 0, binding = 1, rgba16f) uniform writeonly image2D OutputTexture;
layout(set = 0, binding = 2) uniform sampler InputSampler;

layout(push_constant) uniform const_buffer {
    uvec4 Const0;
    uvec4 Const1;
    uvec4 Const2;
    uvec4 Const3;
    uvec4 Sample;
};

// Clamped texel loads stand for clamp-to-edge sampling at texel centres.
f16vec3 Load(ivec2 p) {
    const ivec2 last = textureSize(sampler2D(InputTexture, InputSampler), 0) - 1;
    return f16vec3(texelFetch(sampler2D(InputTexture, InputSampler), clamp(p, ivec2(0), last), 0).rgb);
}

float16_t Rcp(float16_t x) { return float16_t(1.0) / x; }

#ifdef EASU

// Luma times two: r/2 + g + b/2.
float16_t Luma(f16vec3 c) { return c.b * float16_t(0.5) + (c.r * float16_t(0.5) + c.g); }

// Direction and edge length from the cross around one of the four texels next to the sample point, weighted by
// its bilinear weight w.
void SetDir(inout f16vec2 dir, inout float16_t len, float16_t w, float16_t lA, float16_t lB, float16_t lC,
            float16_t lD, float16_t lE) {
    const float16_t tiny = float16_t(1.0 / 16384.0);
    float16_t dc = lD - lC;
    float16_t cb = lC - lB;
    float16_t lenX = max(max(abs(dc), abs(cb)), tiny);
    float16_t dirX = lD - lB;
    dir.x += dirX * w;
    lenX = clamp(abs(dirX) * Rcp(lenX), float16_t(0.0), float16_t(1.0));
    lenX *= lenX;
    len += lenX * w;
    float16_t ec = lE - lC;
    float16_t ca = lC - lA;
    float16_t lenY = max(max(abs(ec), abs(ca)), tiny);
    float16_t dirY = lE - lA;
    dir.y += dirY * w;
    lenY = clamp(abs(dirY) * Rcp(lenY), float16_t(0.0), float16_t(1.0));
    lenY *= lenY;
    len += lenY * w;
}

// One tap of the anisotropic Lanczos-like lobe.
void Tap(inout f16vec3 aC, inout float16_t aW, f16vec2 off, f16vec2 dir, f16vec2 len2, float16_t lob,
         float16_t clp, f16vec3 c) {
    f16vec2 v;
    v.x = off.x * dir.x + off.y * dir.y;
    v.y = off.x * (-dir.y) + off.y * dir.x;
    v *= len2;
    float16_t d2 = min(v.x * v.x + v.y * v.y, clp);
    float16_t wB = float16_t(2.0 / 5.0) * d2 - float16_t(1.0);
    float16_t wA = lob * d2 - float16_t(1.0);
    wB *= wB;
    wA *= wA;
    wB = float16_t(25.0 / 16.0) * wB - float16_t(25.0 / 16.0 - 1.0);
    float16_t w = wB * wA;
    aC += c * w;
    aW += w;
}

f16vec3 Filter(uvec2 ip) {
    const vec4 con0 = uintBitsToFloat(Const0);
    // Position in input texels with texel centres at whole numbers; f is the texel at floor(pp).
    vec2 pp = vec2(ip) * con0.xy + con0.zw;
    const ivec2 fp = ivec2(floor(pp));
    const f16vec2 ppf = f16vec2(pp - vec2(fp));
    //    b c
    //  e f g h
    //  i j k l
    //    n o
    const f16vec3 b = Load(fp + ivec2(0, -1)), c = Load(fp + ivec2(1, -1));
    const f16vec3 e = Load(fp + ivec2(-1, 0)), f = Load(fp), g = Load(fp + ivec2(1, 0)), h = Load(fp + ivec2(2, 0));
    const f16vec3 i = Load(fp + ivec2(-1, 1)), j = Load(fp + ivec2(0, 1)), k = Load(fp + ivec2(1, 1)),
                  l = Load(fp + ivec2(2, 1));
    const f16vec3 n = Load(fp + ivec2(0, 2)), o = Load(fp + ivec2(1, 2));
    const float16_t bL = Luma(b), cL = Luma(c), eL = Luma(e), fL = Luma(f), gL = Luma(g), hL = Luma(h);
    const float16_t iL = Luma(i), jL = Luma(j), kL = Luma(k), lL = Luma(l), nL = Luma(n), oL = Luma(o);

    const float16_t one = float16_t(1.0);
    f16vec2 dir = f16vec2(0.0);
    float16_t len = float16_t(0.0);
    SetDir(dir, len, (one - ppf.x) * (one - ppf.y), bL, eL, fL, gL, jL);
    SetDir(dir, len, ppf.x * (one - ppf.y), cL, fL, gL, hL, kL);
    SetDir(dir, len, (one - ppf.x) * ppf.y, fL, iL, jL, kL, nL);
    SetDir(dir, len, ppf.x * ppf.y, gL, jL, kL, lL, oL);

    // Normalise the direction; a flat neighbourhood takes the x axis.
    const f16vec2 dir2 = dir * dir;
    float16_t dirR = dir2.x + dir2.y;
    const bool zro = dirR < float16_t(1.0 / 32768.0);
    dirR = zro ? one : inversesqrt(dirR);
    dir.x = zro ? one : dir.x;
    dir *= dirR;
    len = len * float16_t(0.5);
    len *= len;
    // Stretch along the edge: 1 on the axes, sqrt(2) on the diagonals.
    const float16_t stretch = (dir.x * dir.x + dir.y * dir.y) * Rcp(max(abs(dir.x), abs(dir.y)));
    const f16vec2 len2 = f16vec2(one + (stretch - one) * len, one - float16_t(0.5) * len);
    const float16_t lob = float16_t(0.5) + float16_t((1.0 / 4.0 - 0.04) - 0.5) * len;
    const float16_t clp = Rcp(lob);

    f16vec3 aC = f16vec3(0.0);
    float16_t aW = float16_t(0.0);
    Tap(aC, aW, f16vec2(0.0, -1.0) - ppf, dir, len2, lob, clp, b);
    Tap(aC, aW, f16vec2(1.0, -1.0) - ppf, dir, len2, lob, clp, c);
    Tap(aC, aW, f16vec2(-1.0, 1.0) - ppf, dir, len2, lob, clp, i);
    Tap(aC, aW, f16vec2(0.0, 1.0) - ppf, dir, len2, lob, clp, j);
    Tap(aC, aW, f16vec2(0.0, 0.0) - ppf, dir, len2, lob, clp, f);
    Tap(aC, aW, f16vec2(-1.0, 0.0) - ppf, dir, len2, lob, clp, e);
    Tap(aC, aW, f16vec2(1.0, 1.0) - ppf, dir, len2, lob, clp, k);
    Tap(aC, aW, f16vec2(2.0, 1.0) - ppf, dir, len2, lob, clp, l);
    Tap(aC, aW, f16vec2(2.0, 0.0) - ppf, dir, len2, lob, clp, h);
    Tap(aC, aW, f16vec2(1.0, 0.0) - ppf, dir, len2, lob, clp, g);
    Tap(aC, aW, f16vec2(1.0, 2.0) - ppf, dir, len2, lob, clp, o);
    Tap(aC, aW, f16vec2(0.0, 2.0) - ppf, dir, len2, lob, clp, n);
    // Deringing: keep the result within the four nearest texels.
    const f16vec3 mn4 = min(min(f, g), min(j, k));
    const f16vec3 mx4 = max(max(f, g), max(j, k));
    return min(mx4, max(mn4, aC * Rcp(aW)));
}

#else

// Sharpening lobe limit: keeps the filter's centre weight positive.
const float16_t kRcasLimit = float16_t(0.25 - 1.0 / 16.0);

f16vec3 Filter(uvec2 ip) {
    //    b
    //  d e f
    //    h
    const ivec2 sp = ivec2(ip);
    const f16vec3 b = Load(sp + ivec2(0, -1)), d = Load(sp + ivec2(-1, 0)), e = Load(sp),
                  f = Load(sp + ivec2(1, 0)), h = Load(sp + ivec2(0, 1));
    const f16vec3 mn4 = min(min(b, d), min(f, h));
    const f16vec3 mx4 = max(max(b, d), max(f, h));
    // The largest negative lobe that neither clips below 0 nor above 1 in any channel.
    const float16_t tiny = float16_t(1.0 / 16384.0);
    const f16vec3 hitMin = min(mn4, e) / max(float16_t(4.0) * mx4, f16vec3(tiny));
    const f16vec3 hitMax = (f16vec3(1.0) - max(mx4, e)) / min(float16_t(4.0) * mn4 - float16_t(4.0), f16vec3(-tiny));
    const f16vec3 lobeC = max(-hitMin, hitMax);
    const float16_t sharpness = unpackFloat2x16(Const0.y).x;
    const float16_t lobe =
        max(-kRcasLimit, min(max(lobeC.r, max(lobeC.g, lobeC.b)), float16_t(0.0))) * sharpness;
    return (lobe * (b + d + h + f) + e) * Rcp(float16_t(4.0) * lobe + float16_t(1.0));
}

#endif

// FSR's remap of a 64-lane index onto an 8x8 block.
uvec2 Remap8x8(uint a) {
    return uvec2(bitfieldExtract(a, 1, 3), bitfieldInsert(bitfieldExtract(a, 3, 3), a, 0, 1));
}

void Store(uvec2 p) {
    f16vec3 c = Filter(p);
    if (Sample.x == 1u)
        c *= c;
    imageStore(OutputTexture, ivec2(p), vec4(vec3(c), 1.0));
}

void main() {
    uvec2 p = Remap8x8(gl_LocalInvocationID.x) + uvec2(gl_WorkGroupID.x << 4u, gl_WorkGroupID.y << 4u);
    Store(p);
    p.x += 8u;
    Store(p);
    p.y += 8u;
    Store(p);
    p.x -= 8u;
    Store(p);
}
