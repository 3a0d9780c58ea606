#version 450
#extension GL_EXT_samplerless_texture_functions : require

// Copies a colour image into a target of another sample count, texel for pixel. Without SRC_MSAA it runs once per
// pixel, so every covered sample receives the one source texel; with SRC_MSAA it runs once per sample and sample i
// receives source sample i. UINT_TEXELS or SINT_TEXELS select the integer forms for integer formats, which a float
// texture would read as undefined values.
#if defined(UINT_TEXELS)
#define TEXTURE_2D utexture2D
#define TEXTURE_2D_MS utexture2DMS
#define TEXEL uvec4
#elif defined(SINT_TEXELS)
#define TEXTURE_2D itexture2D
#define TEXTURE_2D_MS itexture2DMS
#define TEXEL ivec4
#else
#define TEXTURE_2D texture2D
#define TEXTURE_2D_MS texture2DMS
#define TEXEL vec4
#endif

layout(location = 0) in vec2 uv;
#ifdef SRC_MSAA
layout(binding = 0) uniform TEXTURE_2D_MS in_tex;
#else
layout(binding = 0) uniform TEXTURE_2D in_tex;
#endif
layout(location = 0) out TEXEL out_color;

void main() {
    const ivec2 coord = ivec2(gl_FragCoord.xy);
#ifdef SRC_MSAA
    out_color = texelFetch(in_tex, coord, gl_SampleID);
#else
    out_color = texelFetch(in_tex, coord, 0);
#endif
}
