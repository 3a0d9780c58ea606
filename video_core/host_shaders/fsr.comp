#version 450
// FSR 1: EASU (edge-adaptive spatial upsampling) when EASU is defined, otherwise RCAS (robust contrast-adaptive
// sharpening). Each workgroup of 64 lanes covers a 16x16 tile of the output, four pixels a lane.
//
// HALF_PRECISION selects the half-precision form, for devices with native 16-bit arithmetic. Without it the same
// maths runs in 32-bit floats: a device that only emulates half precision (a CPU device converts to and from 32 bits
// around every operation) spends most of the pass on those conversions.
#ifdef HALF_PRECISION
#extension GL_EXT_shader_explicit_arithmetic_types_float16 : require
#extension GL_EXT_shader_explicit_arithmetic_types_int16 : require
#define H1 float16_t
#define H2 f16vec2
#define H3 f16vec3
#else
#define H1 float
#define H2 vec2
#define H3 vec3
#endif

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

// The input's last texel, read once per lane.
ivec2 last_texel;

// Clamped texel loads stand for clamp-to-edge sampling at texel centres.
H3 Load(ivec2 p) {
    return H3(texelFetch(sampler2D(InputTexture, InputSampler), clamp(p, ivec2(0), last_texel), 0).rgb);
}

H1 Rcp(H1 x) { return H1(1.0) / x; }

#ifdef EASU

// Luma times two: r/2 + g + b/2.
H1 Luma(H3 c) { return c.b * H1(0.5) + (c.r * H1(0.5) + c.g); }

// Direction and edge length from the cross around one of the four texels next to the sample point, weighted by
// its bilinear weight w.
void SetDir(inout H2 dir, inout H1 len, H1 w, H1 lA, H1 lB, H1 lC,
            H1 lD, H1 lE) {
    const H1 tiny = H1(1.0 / 16384.0);
    H1 dc = lD - lC;
    H1 cb = lC - lB;
    H1 lenX = max(max(abs(dc), abs(cb)), tiny);
    H1 dirX = lD - lB;
    dir.x += dirX * w;
    lenX = clamp(abs(dirX) * Rcp(lenX), H1(0.0), H1(1.0));
    lenX *= lenX;
    len += lenX * w;
    H1 ec = lE - lC;
    H1 ca = lC - lA;
    H1 lenY = max(max(abs(ec), abs(ca)), tiny);
    H1 dirY = lE - lA;
    dir.y += dirY * w;
    lenY = clamp(abs(dirY) * Rcp(lenY), H1(0.0), H1(1.0));
    lenY *= lenY;
    len += lenY * w;
}

// One tap of the anisotropic Lanczos-like lobe.
void Tap(inout H3 aC, inout H1 aW, H2 off, H2 dir, H2 len2, H1 lob,
         H1 clp, H3 c) {
    H2 v;
    v.x = off.x * dir.x + off.y * dir.y;
    v.y = off.x * (-dir.y) + off.y * dir.x;
    v *= len2;
    H1 d2 = min(v.x * v.x + v.y * v.y, clp);
    H1 wB = H1(2.0 / 5.0) * d2 - H1(1.0);
    H1 wA = lob * d2 - H1(1.0);
    wB *= wB;
    wA *= wA;
    wB = H1(25.0 / 16.0) * wB - H1(25.0 / 16.0 - 1.0);
    H1 w = wB * wA;
    aC += c * w;
    aW += w;
}

H3 Filter(uvec2 ip) {
    const vec4 con0 = uintBitsToFloat(Const0);
    // Position in input texels with texel centres at whole numbers; f is the texel at floor(pp).
    vec2 pp = vec2(ip) * con0.xy + con0.zw;
    const ivec2 fp = ivec2(floor(pp));
    const H2 ppf = H2(pp - vec2(fp));
    //    b c
    //  e f g h
    //  i j k l
    //    n o
    const H3 b = Load(fp + ivec2(0, -1)), c = Load(fp + ivec2(1, -1));
    const H3 e = Load(fp + ivec2(-1, 0)), f = Load(fp), g = Load(fp + ivec2(1, 0)), h = Load(fp + ivec2(2, 0));
    const H3 i = Load(fp + ivec2(-1, 1)), j = Load(fp + ivec2(0, 1)), k = Load(fp + ivec2(1, 1)),
                  l = Load(fp + ivec2(2, 1));
    const H3 n = Load(fp + ivec2(0, 2)), o = Load(fp + ivec2(1, 2));
    const H1 bL = Luma(b), eL = Luma(e), fL = Luma(f), gL = Luma(g), jL = Luma(j);

    const H1 one = H1(1.0);
    H2 dir = H2(0.0);
    H1 len = H1(0.0);
    if (con0 == vec4(1.0, 1.0, 0.0, 0.0)) {
        // Equal sizes: every sample lies on the centre of texel f, where the other three crosses weigh nothing.
        SetDir(dir, len, one, bL, eL, fL, gL, jL);
    } else {
        const H1 cL = Luma(c), hL = Luma(h), iL = Luma(i), kL = Luma(k), lL = Luma(l), nL = Luma(n), oL = Luma(o);
        SetDir(dir, len, (one - ppf.x) * (one - ppf.y), bL, eL, fL, gL, jL);
        SetDir(dir, len, ppf.x * (one - ppf.y), cL, fL, gL, hL, kL);
        SetDir(dir, len, (one - ppf.x) * ppf.y, fL, iL, jL, kL, nL);
        SetDir(dir, len, ppf.x * ppf.y, gL, jL, kL, lL, oL);
    }

    // Normalise the direction; a flat neighbourhood takes the x axis.
    const H2 dir2 = dir * dir;
    H1 dirR = dir2.x + dir2.y;
    const bool zro = dirR < H1(1.0 / 32768.0);
    dirR = zro ? one : inversesqrt(dirR);
    dir.x = zro ? one : dir.x;
    dir *= dirR;
    len = len * H1(0.5);
    len *= len;
    // Stretch along the edge: 1 on the axes, sqrt(2) on the diagonals.
    const H1 stretch = (dir.x * dir.x + dir.y * dir.y) * Rcp(max(abs(dir.x), abs(dir.y)));
    const H2 len2 = H2(one + (stretch - one) * len, one - H1(0.5) * len);
    const H1 lob = H1(0.5) + H1((1.0 / 4.0 - 0.04) - 0.5) * len;
    const H1 clp = Rcp(lob);

    H3 aC = H3(0.0);
    H1 aW = H1(0.0);
    Tap(aC, aW, H2(0.0, -1.0) - ppf, dir, len2, lob, clp, b);
    Tap(aC, aW, H2(1.0, -1.0) - ppf, dir, len2, lob, clp, c);
    Tap(aC, aW, H2(-1.0, 1.0) - ppf, dir, len2, lob, clp, i);
    Tap(aC, aW, H2(0.0, 1.0) - ppf, dir, len2, lob, clp, j);
    Tap(aC, aW, H2(0.0, 0.0) - ppf, dir, len2, lob, clp, f);
    Tap(aC, aW, H2(-1.0, 0.0) - ppf, dir, len2, lob, clp, e);
    Tap(aC, aW, H2(1.0, 1.0) - ppf, dir, len2, lob, clp, k);
    Tap(aC, aW, H2(2.0, 1.0) - ppf, dir, len2, lob, clp, l);
    Tap(aC, aW, H2(2.0, 0.0) - ppf, dir, len2, lob, clp, h);
    Tap(aC, aW, H2(1.0, 0.0) - ppf, dir, len2, lob, clp, g);
    Tap(aC, aW, H2(1.0, 2.0) - ppf, dir, len2, lob, clp, o);
    Tap(aC, aW, H2(0.0, 2.0) - ppf, dir, len2, lob, clp, n);
    // Deringing: keep the result within the four nearest texels.
    const H3 mn4 = min(min(f, g), min(j, k));
    const H3 mx4 = max(max(f, g), max(j, k));
    return min(mx4, max(mn4, aC * Rcp(aW)));
}

#else

// Sharpening lobe limit: keeps the filter's centre weight positive.
const H1 kRcasLimit = H1(0.25 - 1.0 / 16.0);

H3 Filter(uvec2 ip) {
    //    b
    //  d e f
    //    h
    const ivec2 sp = ivec2(ip);
    const H3 b = Load(sp + ivec2(0, -1)), d = Load(sp + ivec2(-1, 0)), e = Load(sp),
                  f = Load(sp + ivec2(1, 0)), h = Load(sp + ivec2(0, 1));
    const H3 mn4 = min(min(b, d), min(f, h));
    const H3 mx4 = max(max(b, d), max(f, h));
    // The largest negative lobe that neither clips below 0 nor above 1 in any channel.
    const H1 tiny = H1(1.0 / 16384.0);
    const H3 hitMin = min(mn4, e) / max(H1(4.0) * mx4, H3(tiny));
    const H3 hitMax = (H3(1.0) - max(mx4, e)) / min(H1(4.0) * mn4 - H1(4.0), H3(-tiny));
    const H3 lobeC = max(-hitMin, hitMax);
#ifdef HALF_PRECISION
    const H1 sharpness = unpackFloat2x16(Const0.y).x;
#else
    const H1 sharpness = uintBitsToFloat(Const0.x);
#endif
    const H1 lobe =
        max(-kRcasLimit, min(max(lobeC.r, max(lobeC.g, lobeC.b)), H1(0.0))) * sharpness;
    return (lobe * (b + d + h + f) + e) * Rcp(H1(4.0) * lobe + H1(1.0));
}

#endif

// FSR's remap of a 64-lane index onto an 8x8 block.
uvec2 Remap8x8(uint a) {
    return uvec2(bitfieldExtract(a, 1, 3), bitfieldInsert(bitfieldExtract(a, 3, 3), a, 0, 1));
}

void Store(uvec2 p) {
    H3 c = Filter(p);
    if (Sample.x == 1u)
        c *= c;
    imageStore(OutputTexture, ivec2(p), vec4(vec3(c), 1.0));
}

void main() {
    last_texel = textureSize(sampler2D(InputTexture, InputSampler), 0) - 1;
    uvec2 p = Remap8x8(gl_LocalInvocationID.x) + uvec2(gl_WorkGroupID.x << 4u, gl_WorkGroupID.y << 4u);
    Store(p);
    p.x += 8u;
    Store(p);
    p.y += 8u;
    Store(p);
    p.x -= 8u;
    Store(p);
}
