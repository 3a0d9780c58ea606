// The PNG decoder library over libpng's simplified reading interface.
#include "runtime/png.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <iterator>

#include "runtime/module_resolvers.h"
#include "runtime/resolve.h"

namespace {

constexpr int32_t png_bad_pointer = int32_t(0x80690001);
constexpr int32_t png_bad_size = int32_t(0x80690002);
constexpr int32_t png_null_param = int32_t(0x80690003);
constexpr int32_t png_bad_handle = int32_t(0x80690004);
constexpr int32_t png_bad_header = int32_t(0x80690010);
constexpr int32_t png_decode_failed = int32_t(0x80690012);

constexpr uint32_t max_width_limit = 1000001;
constexpr uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

struct handle_block {
    uint32_t tag;
    uint32_t max_width;
};

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool max_width_valid(uint32_t width) { return width >= 1 && width <= max_width_limit; }

uint16_t colour_space_of(uint8_t colour_type) {
    switch (colour_type) {
    case 0: return 2;
    case 2: return 3;
    case 3: return 4;
    case 4: return 18;
    default: return 19;
    }
}

int32_t decode_failure(png_image* image) {
    std::fprintf(stderr, "Runtime: PngDec: %s\n", image->message);
    png_image_free(image);
    return png_decode_failed;
}

// Sets the fourth byte of every pixel; the row padding a larger pitch leaves is not touched.
void fill_alpha(uint8_t* output, uint32_t width, uint32_t height, uint64_t pitch, uint8_t alpha) {
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = output + y * pitch;
        for (uint32_t x = 0; x < width; ++x) row[x * 4 + 3] = alpha;
    }
}

}  // namespace

int32_t pngdec_read_info(const uint8_t* data, uint64_t size, pngdec_image_info* info) {
    if (size <= 32 || std::memcmp(data, signature, sizeof signature) != 0 || std::memcmp(data + 12, "IHDR", 4) != 0)
        return png_bad_header;
    const uint8_t colour_type = data[25];
    if (colour_type >= 7 || colour_type == 1 || colour_type == 5) return png_bad_header;
    *info = {be32(data + 16), be32(data + 20), colour_space_of(colour_type), data[24], data[28] ? 1u : 0u};
    // The walk counts in 64 bits, so a huge chunk length cannot wrap back into the data.
    for (uint64_t at = 8; size - at >= 8;) {
        const uint64_t length = be32(data + at);
        const uint8_t* type = data + at + 4;
        if (std::memcmp(type, "IDAT", 4) == 0 || length + 12 > size - at) break;
        if (std::memcmp(type, "tRNS", 4) == 0) info->flags |= 2;
        at += length + 12;
    }
    return 0;
}

int32_t guest_png_query_memory_size(const pngdec_create_param* param) {
    if (!param) return png_null_param;
    if (param->attribute >= 2) return png_bad_pointer;
    if (!max_width_valid(param->max_width)) return png_bad_size;
    return sizeof(handle_block);
}

int32_t guest_png_create(const pngdec_create_param* param, void* memory, uint32_t memory_size, void** handle) {
    if (!param || param->attribute >= 2) return png_null_param;
    if (!memory || !handle) return png_bad_pointer;
    if (!max_width_valid(param->max_width) || memory_size < sizeof(handle_block)) return png_bad_size;
    auto* block = static_cast<handle_block*>(memory);
    *block = {pngdec_handle_tag, param->max_width};
    *handle = block;
    return 0;
}

int32_t guest_png_delete(void* handle) {
    auto* block = static_cast<handle_block*>(handle);
    if (!block || block->tag != pngdec_handle_tag) return png_bad_handle;
    block->tag = 0;
    return 0;
}

int32_t guest_png_parse_header(const pngdec_header_param* param, pngdec_image_info* info) {
    if (!param || !info) return png_null_param;
    if (!param->data) return png_bad_pointer;
    return pngdec_read_info(static_cast<const uint8_t*>(param->data), param->size, info);
}

int32_t guest_png_decode(void* handle, const pngdec_decode_param* param, pngdec_image_info* info) {
    const auto* block = static_cast<const handle_block*>(handle);
    if (!block || block->tag != pngdec_handle_tag) return png_bad_handle;
    if (!param) return png_null_param;
    if (!param->data || !param->output) return png_bad_pointer;
    pngdec_image_info header;
    if (const int32_t error = pngdec_read_info(static_cast<const uint8_t*>(param->data), param->size, &header))
        return error;
    if (header.width > block->max_width) return png_bad_size;
    if (info) *info = header;

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, param->data, param->size)) return decode_failure(&image);
    const bool source_alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = param->pixel_format == 1 ? PNG_FORMAT_BGRA : PNG_FORMAT_RGBA;
    // Sizes in 64 bits: a large height in the header must not wrap the product below the output size. libpng
    // takes the pitch as a signed row stride, where a negative one means bottom-up rows, so larger pitches are
    // refused as well.
    const uint64_t row_bytes = uint64_t(header.width) * 4;
    const uint64_t pitch = param->pitch ? param->pitch : row_bytes;
    if (pitch < row_bytes || pitch * header.height > param->output_size || pitch > uint64_t(INT32_MAX)) {
        png_image_free(&image);
        return png_bad_size;
    }
    if (!png_image_finish_read(&image, nullptr, param->output, png_int_32(pitch), nullptr))
        return decode_failure(&image);
    png_image_free(&image);
    if (!source_alpha)
        fill_alpha(static_cast<uint8_t*>(param->output), header.width, header.height, pitch,
                   uint8_t(param->alpha > 255 ? 255 : param->alpha));
    return header.width < 32768 && header.height < 32768 ? int32_t(header.width * 65536 + header.height) : 0;
}

namespace {

const export_entry exports[] = {
    {"scePngDecQueryMemorySize", host_procedure(guest_png_query_memory_size)},
    {"scePngDecCreate", host_procedure(guest_png_create)},
    {"scePngDecDelete", host_procedure(guest_png_delete)},
    {"scePngDecParseHeader", host_procedure(guest_png_parse_header)},
    {"scePngDecDecode", host_procedure(guest_png_decode)},
};

}  // namespace

const void* runtime_png_resolve(const char* nid) { return runtime_lookup(exports, std::size(exports), nid); }
