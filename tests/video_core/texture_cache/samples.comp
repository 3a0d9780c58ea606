#version 450
#extension GL_EXT_samplerless_texture_functions : require

// Moves the texels of every sample of a 2D image to (READ) or from a buffer of raw channel bits, one workgroup per
// pixel. Reads go through texelFetch of a sampled image; writes through imageStore.
layout(local_size_x = 1) in;

#if defined(UINT_TEXELS)
#define SAMPLED utexture2D
#define SAMPLED_MS utexture2DMS
#define STORAGE(dims) layout(r32ui, binding = 0) uniform writeonly uimage##dims
#define TO_BITS(v) (v)
#define FROM_BITS(v) (v)
#else
#define SAMPLED texture2D
#define SAMPLED_MS texture2DMS
#define STORAGE(dims) layout(rgba8, binding = 0) uniform writeonly image##dims
#define TO_BITS(v) floatBitsToUint(v)
#define FROM_BITS(v) uintBitsToFloat(v)
#endif

layout(std430, binding = 1) buffer Texels {
    uvec4 texels[];
};

#ifdef READ
#ifdef MS
layout(binding = 0) uniform SAMPLED_MS image;
#define SIZE textureSize(image)
#define SAMPLES textureSamples(image)
#define FETCH(coord, s) texelFetch(image, coord, s)
#else
layout(binding = 0) uniform SAMPLED image;
#define SIZE textureSize(image, 0)
#define SAMPLES 1
#define FETCH(coord, s) texelFetch(image, coord, 0)
#endif
#else
#ifdef MS
STORAGE(2DMS) image;
#define SIZE imageSize(image)
#define SAMPLES imageSamples(image)
#define STORE(coord, s, v) imageStore(image, coord, s, v)
#else
STORAGE(2D) image;
#define SIZE imageSize(image)
#define SAMPLES 1
#define STORE(coord, s, v) imageStore(image, coord, v)
#endif
#endif

void main() {
    const ivec2 coord = ivec2(gl_WorkGroupID.xy);
    const int samples = SAMPLES;
    const int first = (coord.y * SIZE.x + coord.x) * samples;
    for (int s = 0; s < samples; ++s) {
#ifdef READ
        texels[first + s] = TO_BITS(FETCH(coord, s));
#else
        STORE(coord, s, FROM_BITS(texels[first + s]));
#endif
    }
}
