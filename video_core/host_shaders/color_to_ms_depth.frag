#version 450
#extension GL_EXT_samplerless_texture_functions : require

// Reads a single-sampled colour image as a multisampled depth image: sample i takes colour channel i. The source is
// read at uv times its own size, so a smaller source stretches over the target. The FALLBACK form takes channel 0
// for a sample whose channel holds exactly 0.0. UINT_TEXELS or SINT_TEXELS read an integer image and take its bits
// as the float depth, as an R32 integer target promoted to a 32-bit float depth holds it.
#if defined(UINT_TEXELS)
#define TEXTURE_2D utexture2D
#define AS_FLOAT(v) uintBitsToFloat(v)
#elif defined(SINT_TEXELS)
#define TEXTURE_2D itexture2D
#define AS_FLOAT(v) intBitsToFloat(v)
#else
#define TEXTURE_2D texture2D
#define AS_FLOAT(v) (v)
#endif

layout(location = 0) in vec2 uv;
layout(binding = 0) uniform TEXTURE_2D color;

void main() {
    const ivec2 coord = ivec2(uv * vec2(textureSize(color, 0)));
    const vec4 val = AS_FLOAT(texelFetch(color, coord, 0));
#ifdef FALLBACK
    gl_FragDepth = (gl_SampleID == 0 || val[gl_SampleID] != 0.0) ? val[gl_SampleID] : val[0];
#else
    gl_FragDepth = val[gl_SampleID];
#endif
}
