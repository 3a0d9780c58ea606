#version 450
#extension GL_EXT_samplerless_texture_functions : require
#ifdef STENCIL_EXPORT
#extension GL_ARB_shader_stencil_export : require
#endif

// Copies depth (and stencil) between a native depth image and its scene-size proxy, point-sampled: each fragment
// takes the source texel under its position in the source's own size. STENCIL_EXPORT writes the stencil texel as
// the stencil reference; STENCIL_BITS keeps only fragments whose source stencil has the pushed bit, so that nine
// draws (bit 0 meaning depth only) rebuild the stencil where export is missing.
layout(location = 0) in vec2 uv;

layout(set = 0, binding = 0) uniform texture2D src_depth;
#if defined(STENCIL_EXPORT) || defined(STENCIL_BITS)
layout(set = 0, binding = 1) uniform utexture2D src_stencil;
#endif
#ifdef STENCIL_BITS
layout(push_constant) uniform StencilBit {
    uint bit;
};
#endif

void main() {
    const ivec2 size = textureSize(src_depth, 0);
    const ivec2 coord = min(ivec2(uv * vec2(size)), size - 1);
#ifdef STENCIL_BITS
    if (bit != 0u && (texelFetch(src_stencil, coord, 0).r & bit) == 0u)
        discard;
#endif
    gl_FragDepth = texelFetch(src_depth, coord, 0).r;
#ifdef STENCIL_EXPORT
    gl_FragStencilRefARB = int(texelFetch(src_stencil, coord, 0).r);
#endif
}
