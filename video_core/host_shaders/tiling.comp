#version 460
// Converts a console surface between its tiled layout in guest memory and a linear layout, one element per
// invocation, in either direction. Built once per element size (BITS_PER_ELEMENT 8, 16, 32, 64, 96, 128) and
// addressing family (MACRO_TILED 0 or 1); the tile mode's parameters arrive as specialisation constants.
//
// The linear side holds the levels one after another, each as rows of `pitch` elements, `height` rows per slice.
#extension GL_EXT_scalar_block_layout : require
#extension GL_EXT_shader_8bit_storage : require
#extension GL_EXT_shader_16bit_storage : require
#extension GL_EXT_shader_explicit_arithmetic_types_int8 : require
#extension GL_EXT_shader_explicit_arithmetic_types_int16 : require

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#if BITS_PER_ELEMENT == 8
#define ELEMENT uint8_t
#elif BITS_PER_ELEMENT == 16
#define ELEMENT uint16_t
#elif BITS_PER_ELEMENT == 32
#define ELEMENT uint
#elif BITS_PER_ELEMENT == 64
#define ELEMENT uvec2
#elif BITS_PER_ELEMENT == 96
#define ELEMENT uvec3
#elif BITS_PER_ELEMENT == 128
#define ELEMENT uvec4
#else
#error "unsupported element size"
#endif
#define B uint(BITS_PER_ELEMENT)
#define E (B / 8u)

layout(set = 0, binding = 0, scalar) buffer InputBuf {
    ELEMENT tiled_data[];
};
layout(set = 0, binding = 1, scalar) buffer OutputBuf {
    ELEMENT linear_data[];
};
struct MipInfo {
    uint size;
    uint pitch;
    uint height;
    uint offset;
};
layout(set = 0, binding = 2, scalar) uniform TilingInfo {
    uint bank_swizzle;
    uint num_slices;
    uint num_mips;
    MipInfo mips[16];
} info;

layout(constant_id = 0) const uint NUM_SAMPLES = 1;
layout(constant_id = 1) const uint MICRO_TILE_MODE = 1;
layout(constant_id = 2) const uint MICRO_TILE_THICKNESS = 1;
layout(constant_id = 3) const uint IS_TILER = 0;
#if MACRO_TILED
layout(constant_id = 4) const uint ARRAY_MODE = 0;
layout(constant_id = 5) const uint PIPE_CONFIG = 0;
layout(constant_id = 6) const uint BANK_WIDTH = 1;
layout(constant_id = 7) const uint BANK_HEIGHT = 1;
layout(constant_id = 8) const uint NUM_BANKS = 1;
layout(constant_id = 9) const uint NUM_BANK_BITS = 1;
layout(constant_id = 10) const uint TILE_SPLIT_BYTES = 1;
layout(constant_id = 11) const uint MACRO_TILE_ASPECT = 1;
#endif

const uint MICRO_TILE_DISPLAY = 0u;
const uint MICRO_TILE_THIN = 1u;
const uint MICRO_TILE_DEPTH = 2u;

uint bit(uint value, uint n) {
    return (value >> n) & 1u;
}

// Packs the listed source bits, lowest first.
uint pack6(uint a, uint b, uint c, uint d, uint e, uint f) {
    return a | (b << 1) | (c << 2) | (d << 3) | (e << 4) | (f << 5);
}

uint ComputePixelIndexWithinMicroTile(uint x, uint y, uint z) {
    uint x0 = bit(x, 0u), x1 = bit(x, 1u), x2 = bit(x, 2u);
    uint y0 = bit(y, 0u), y1 = bit(y, 1u), y2 = bit(y, 2u);
    uint z0 = bit(z, 0u), z1 = bit(z, 1u), z2 = bit(z, 2u);
    if (MICRO_TILE_MODE == MICRO_TILE_DISPLAY) {
#if BITS_PER_ELEMENT == 8
        return pack6(x0, x1, x2, y1, y0, y2);
#elif BITS_PER_ELEMENT == 16
        return pack6(x0, x1, x2, y0, y1, y2);
#elif BITS_PER_ELEMENT == 32
        return pack6(x0, x1, y0, x2, y1, y2);
#elif BITS_PER_ELEMENT == 64
        return pack6(x0, y0, x1, x2, y1, y2);
#elif BITS_PER_ELEMENT == 128
        return pack6(y0, x0, x1, x2, y1, y2);
#else
        return 0u;
#endif
    }
    if (MICRO_TILE_MODE == MICRO_TILE_THIN || MICRO_TILE_MODE == MICRO_TILE_DEPTH)
        return pack6(x0, y0, x1, y1, x2, y2);
    uint high = (x2 << 6) | (y2 << 7) | (MICRO_TILE_THICKNESS == 8u ? z2 << 8 : 0u);
#if BITS_PER_ELEMENT == 8 || BITS_PER_ELEMENT == 16
    return pack6(x0, y0, x1, y1, z0, z1) | high;
#elif BITS_PER_ELEMENT == 32
    return pack6(x0, y0, x1, z0, y1, z1) | high;
#elif BITS_PER_ELEMENT == 64 || BITS_PER_ELEMENT == 128
    return pack6(x0, y0, z0, x1, y1, z1) | high;
#else
    return high;
#endif
}

// Bytes from the start of a micro tile; the sample is always 0.
uint ElementOffset(uint pixel_index) {
    uint bits = MICRO_TILE_MODE == MICRO_TILE_DEPTH ? pixel_index * B * NUM_SAMPLES : pixel_index * B;
    return bits / 8u;
}

uint ComputeSurfaceAddrFromCoordMicroTiled(uint x, uint y, uint slice, uint pitch, uint height) {
    uint slice_bytes = (pitch * height * MICRO_TILE_THICKNESS * B * NUM_SAMPLES + 7u) / 8u;
    uint micro_tile_bytes = 64u * MICRO_TILE_THICKNESS * B * NUM_SAMPLES / 8u;
    uint micro_tile_offset = ((y / 8u) * (pitch / 8u) + x / 8u) * micro_tile_bytes;
    uint slice_offset = (slice / MICRO_TILE_THICKNESS) * slice_bytes;
    return slice_offset + micro_tile_offset + ElementOffset(ComputePixelIndexWithinMicroTile(x, y, slice));
}

#if MACRO_TILED
const uint PIPES = PIPE_CONFIG == 0u ? 2u : 8u;
const uint PIPE_BITS = PIPE_CONFIG == 0u ? 1u : 3u;
const uint MACRO_TILE_PITCH = 8u * BANK_WIDTH * PIPES * MACRO_TILE_ASPECT;
const uint MACRO_TILE_HEIGHT = 8u * BANK_HEIGHT * NUM_BANKS / MACRO_TILE_ASPECT;
const bool IS_3D = ARRAY_MODE == 12u || ARRAY_MODE == 13u || ARRAY_MODE == 14u;
const bool IS_PRT = ARRAY_MODE == 5u || ARRAY_MODE == 6u || ARRAY_MODE == 9u || ARRAY_MODE == 10u ||
                    ARRAY_MODE == 11u || ARRAY_MODE == 15u;

uint ComputePipeFromCoord(uint x, uint y, uint slice) {
    uint tx = x / 8u, ty = y / 8u;
    uint x3 = bit(tx, 0u), x4 = bit(tx, 1u), x5 = bit(tx, 2u);
    uint y3 = bit(ty, 0u), y4 = bit(ty, 1u), y5 = bit(ty, 2u);
    uint pipe = 0u;
    if (PIPE_CONFIG == 0u)
        pipe = x3 ^ y3;
    else if (PIPE_CONFIG == 10u)
        pipe = (x4 ^ y3 ^ x5) | ((x3 ^ y4) << 1) | ((x5 ^ y5) << 2);
    else if (PIPE_CONFIG == 12u)
        pipe = (x3 ^ y3 ^ x4) | ((x4 ^ y4) << 1) | ((x5 ^ y5) << 2);
    if (IS_3D)
        pipe ^= (max(1u, PIPES / 2u - 1u) * (slice / MICRO_TILE_THICKNESS)) & (PIPES - 1u);
    return pipe;
}

uint ComputeBankFromCoord(uint x, uint y, uint slice, uint tile_split_slice) {
    uint tx = (x / 8u) / (BANK_WIDTH * PIPES);
    uint ty = (y / 8u) / BANK_HEIGHT;
    uint x3 = bit(tx, 0u), x4 = bit(tx, 1u), x5 = bit(tx, 2u), x6 = bit(tx, 3u);
    uint y3 = bit(ty, 0u), y4 = bit(ty, 1u), y5 = bit(ty, 2u), y6 = bit(ty, 3u);
    uint bank = 0u;
    if (NUM_BANKS == 16u)
        bank = (x3 ^ y6) | ((x4 ^ y5 ^ y6) << 1) | ((x5 ^ y4) << 2) | ((x6 ^ y3) << 3);
    else if (NUM_BANKS == 8u)
        bank = (x3 ^ y5) | ((x4 ^ y4 ^ y5) << 1) | ((x5 ^ y3) << 2);
    else if (NUM_BANKS == 4u)
        bank = (x3 ^ y4) | ((x4 ^ y3) << 1);
    else if (NUM_BANKS == 2u)
        bank = x3 ^ y3;

    uint slice_rotation = 0u;
    if (ARRAY_MODE == 4u || ARRAY_MODE == 7u || ARRAY_MODE == 8u)
        slice_rotation = (NUM_BANKS / 2u - 1u) * (slice / MICRO_TILE_THICKNESS);
    else if (IS_3D)
        slice_rotation = max(1u, PIPES / 2u - 1u) * (slice / MICRO_TILE_THICKNESS) / PIPES;
    uint split_rotation = 0u;
    if (ARRAY_MODE == 4u || ARRAY_MODE == 6u || ARRAY_MODE == 11u || ARRAY_MODE == 12u)
        split_rotation = (NUM_BANKS / 2u + 1u) * tile_split_slice;
    return ((bank ^ (info.bank_swizzle + slice_rotation)) ^ split_rotation) & (NUM_BANKS - 1u);
}

uint ComputeSurfaceAddrFromCoordMacroTiled(uint x, uint y, uint slice, uint pitch, uint height) {
    uint element_offset = ElementOffset(ComputePixelIndexWithinMicroTile(x, y, slice));
    uint micro_tile_bytes = 64u * MICRO_TILE_THICKNESS * B * NUM_SAMPLES / 8u;
    uint slices_per_tile = 1u;
    uint tile_split_slice = 0u;
    if (micro_tile_bytes > TILE_SPLIT_BYTES && MICRO_TILE_THICKNESS == 1u) {
        slices_per_tile = micro_tile_bytes / TILE_SPLIT_BYTES;
        tile_split_slice = element_offset / TILE_SPLIT_BYTES;
        element_offset %= TILE_SPLIT_BYTES;
        micro_tile_bytes = TILE_SPLIT_BYTES;
    }
    uint macro_tile_bytes = micro_tile_bytes * (MACRO_TILE_PITCH / 8u) * (MACRO_TILE_HEIGHT / 8u) /
                            (PIPES * NUM_BANKS);
    uint macro_tiles_per_row = pitch / MACRO_TILE_PITCH;
    uint macro_tile_offset = ((y / MACRO_TILE_HEIGHT) * macro_tiles_per_row + x / MACRO_TILE_PITCH) *
                             macro_tile_bytes;
    uint slice_bytes = macro_tiles_per_row * (height / MACRO_TILE_HEIGHT) * macro_tile_bytes;
    uint slice_offset = slice_bytes * (tile_split_slice + slices_per_tile * (slice / MICRO_TILE_THICKNESS));
    uint tile_offset = (((y / 8u) % BANK_HEIGHT) * BANK_WIDTH + ((x / 8u) / PIPES) % BANK_WIDTH) *
                       micro_tile_bytes;
    uint total = slice_offset + macro_tile_offset + element_offset + tile_offset;
    if (IS_PRT) {
        x %= MACRO_TILE_PITCH;
        y %= MACRO_TILE_HEIGHT;
    }
    uint pipe = ComputePipeFromCoord(x, y, slice);
    uint bank = ComputeBankFromCoord(x, y, slice, tile_split_slice);
    return (total & 255u) | (pipe << 8) | (bank << (8u + PIPE_BITS)) |
           ((total >> 8) << (8u + PIPE_BITS + NUM_BANK_BITS));
}
#endif

void main() {
    uint i = gl_GlobalInvocationID.x;
    uint m = 0u;
    uint r = i;
    while (m < info.num_mips && r >= info.mips[m].size / E) {
        r -= info.mips[m].size / E;
        m++;
    }
    if (m == info.num_mips) {
        // Past the last level: nothing of the surface.
        if (IS_TILER == 0u)
            linear_data[i] = ELEMENT(0);
        return;
    }
    uint pitch = info.mips[m].pitch;
    uint height = info.mips[m].height;
    // x = r mod pitch, y = (r / pitch) mod height, slice = r / (pitch * height), with two divisions.
    uint row = r / pitch;
    uint x = r - row * pitch;
    uint slice = row / height;
    uint y = row - slice * height;

#if MACRO_TILED
    // Levels below the first that are not whole macro tiles were sized as 1D tiled, and are addressed so.
    bool whole_macro_tiles = pitch % MACRO_TILE_PITCH == 0u && height % MACRO_TILE_HEIGHT == 0u;
    uint address = m == 0u || whole_macro_tiles ? ComputeSurfaceAddrFromCoordMacroTiled(x, y, slice, pitch, height)
                                                : ComputeSurfaceAddrFromCoordMicroTiled(x, y, slice, pitch, height);
#else
    uint address = ComputeSurfaceAddrFromCoordMicroTiled(x, y, slice, pitch, height);
#endif
    uint tiled = (info.mips[m].offset + address) / E;

    // Addresses past the tiled range (a host sample count above the guest's layout) are never touched.
    bool inside = tiled < uint(tiled_data.length());
    if (IS_TILER != 0u) {
        if (inside)
            tiled_data[tiled] = linear_data[i];
    } else {
        linear_data[i] = inside ? tiled_data[tiled] : ELEMENT(0);
    }
}
