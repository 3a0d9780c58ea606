#version 450
// Converts depth texels between 16-bit words and the low 24 bits of 32-bit words, for a 16-bit depth surface held
// in a 24-bit depth image. WIDEN reads 16-bit texels and writes 32-bit ones; otherwise the other way. Widening
// repeats the high bits below, so narrowing (rounded to the nearest 16-bit value) gives the texel back exactly.
#extension GL_EXT_shader_16bit_storage : require

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

// Offsets and pitches in texels of each buffer's element size.
layout(push_constant) uniform Region {
    uint src_offset;
    uint src_row;
    uint src_slice;
    uint dst_offset;
    uint dst_row;
    uint dst_slice;
    uint width;
    uint height;
    uint slices;
};

#ifdef WIDEN
layout(std430, set = 0, binding = 0) readonly buffer Source { uint16_t src[]; };
layout(std430, set = 0, binding = 1) writeonly buffer Destination { uint dst[]; };
#else
layout(std430, set = 0, binding = 0) readonly buffer Source { uint src[]; };
layout(std430, set = 0, binding = 1) writeonly buffer Destination { uint16_t dst[]; };
#endif

void main() {
    const uvec3 id = gl_GlobalInvocationID;
    if (id.x >= width || id.y >= height || id.z >= slices)
        return;
    const uint s = src_offset + id.z * src_slice + id.y * src_row + id.x;
    const uint d = dst_offset + id.z * dst_slice + id.y * dst_row + id.x;
#ifdef WIDEN
    const uint value = uint(src[s]);
    dst[d] = (value << 8) | (value >> 8);
#else
    const float depth = float(src[s] & 0xFFFFFFu) * (65535.0 / 16777215.0);
    dst[d] = uint16_t(min(uint(depth + 0.5), 0xFFFFu));
#endif
}
