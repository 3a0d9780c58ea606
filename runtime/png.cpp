// The PNG decoder library over libpng's reading interface. The pixels come out as the file stores them: no gamma or
// colour conversion (libpng's simplified reader turns samples into sRGB, changing every picture with a gAMA chunk
// and every 16-bit one), 16-bit samples by their high byte, low depths and palettes expanded, a tRNS chunk as
// alpha, grey spread over red, green and blue, and interlaced pictures assembled by libpng's row passes.
#include "runtime/png.h"

#include <png.h>

#include <csetjmp>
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

// The PNG bytes libpng reads from, and the first error it reports.
struct png_source {
    const uint8_t* data;
    uint64_t size;
    uint64_t at;
    char message[128];
};

void read_bytes(png_structp png, png_bytep out, size_t count) {
    auto* source = static_cast<png_source*>(png_get_io_ptr(png));
    if (count > source->size - source->at) png_error(png, "read past the end of the data");
    std::memcpy(out, source->data + source->at, count);
    source->at += count;
}

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    auto* source = static_cast<png_source*>(png_get_error_ptr(png));
    std::snprintf(source->message, sizeof source->message, "%s", message);
    png_longjmp(png, 1);
}

// Warnings (a damaged ancillary chunk, for example) do not stop the decoding and are not reported.
void on_warning(png_structp, png_const_charp) {}

struct decode_target {
    uint8_t* output;
    uint64_t output_size;
    uint64_t pitch;          // 0: width × 4
    uint32_t width, height;  // from the header, which libpng reads the same
    bool bgra;
    uint8_t alpha;  // for sources without alpha
};

int32_t decode_failure(const png_source& source) {
    std::fprintf(stderr, "Runtime: PngDec: %s\n", source.message);
    return png_decode_failed;
}

// Reads the whole picture into the target: 0, a size refusal, or the failure with libpng's message. Only plain data
// lives in this frame, since libpng leaves it by a long jump on an error.
int32_t decode_pixels(png_source& source, const decode_target& target) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, on_error, on_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::snprintf(source.message, sizeof source.message, "out of memory");
        return decode_failure(source);
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return decode_failure(source);
    }
    png_set_read_fn(png, &source, read_bytes);
    png_read_info(png, info);
    // Sizes in 64 bits: a large height in the header must not wrap the product below the output size.
    const uint64_t row_bytes = uint64_t(target.width) * 4;
    const uint64_t pitch = target.pitch ? target.pitch : row_bytes;
    if (pitch < row_bytes || pitch * target.height > target.output_size) {
        png_destroy_read_struct(&png, &info, nullptr);
        return png_bad_size;
    }
    const int colour_type = png_get_color_type(png, info);
    png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    png_set_strip_16(png);
    if (!(colour_type & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
    const bool source_alpha = (colour_type & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
    if (!source_alpha) png_set_filler(png, target.alpha, PNG_FILLER_AFTER);
    if (target.bgra) png_set_bgr(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != row_bytes) png_error(png, "unexpected row size");
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < target.height; ++y) png_read_row(png, target.output + y * pitch, nullptr);
    // What follows the image data is not read: a picture is whole once its rows are.
    png_destroy_read_struct(&png, &info, nullptr);
    return 0;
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

    png_source source{static_cast<const uint8_t*>(param->data), param->size, 0, {}};
    const decode_target target{static_cast<uint8_t*>(param->output), param->output_size, param->pitch, header.width,
                               header.height, param->pixel_format == 1,
                               uint8_t(param->alpha > 255 ? 255 : param->alpha)};
    if (const int32_t error = decode_pixels(source, target)) return error;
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
