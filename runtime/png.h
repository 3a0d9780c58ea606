// The console's PNG decoder library: the header is read here, the pixels are decoded by libpng into 32-bit RGBA or
// BGRA with the samples the file holds. The decoder handle is an 8-byte block in memory the game provides.
#pragma once

#include <cstddef>
#include <cstdint>

struct pngdec_create_param {
    uint32_t size;
    uint32_t attribute;  // 0 or 1
    uint32_t max_width;
};

struct pngdec_header_param {
    const void* data;
    uint32_t size;
};

struct pngdec_image_info {
    uint32_t width, height;
    uint16_t colour_space, bit_depth;
    uint32_t flags;  // bit 0 interlaced, bit 1 a transparency chunk
};
static_assert(sizeof(pngdec_image_info) == 16);

struct pngdec_decode_param {
    const void* data;
    void* output;
    uint32_t size, output_size;
    uint16_t pixel_format;  // 1 BGRA, else RGBA
    uint16_t alpha;         // written into sources without alpha, limited to 255
    uint32_t pitch;         // 0: width × 4
};
static_assert(sizeof(pngdec_decode_param) == 32);

inline constexpr uint32_t pngdec_handle_tag = 0x504E4744;

// ---- Host side ----------------------------------------------------------------------------------------------------

// Reads the header fields and walks the chunks before the image data: 0 or 0x80690010.
int32_t pngdec_read_info(const uint8_t* data, uint64_t size, pngdec_image_info* info);

// ---- Guest side ---------------------------------------------------------------------------------------------------

int32_t guest_png_query_memory_size(const pngdec_create_param* param);
int32_t guest_png_create(const pngdec_create_param* param, void* memory, uint32_t memory_size, void** handle);
int32_t guest_png_delete(void* handle);
int32_t guest_png_parse_header(const pngdec_header_param* param, pngdec_image_info* info);
int32_t guest_png_decode(void* handle, const pngdec_decode_param* param, pngdec_image_info* info);
