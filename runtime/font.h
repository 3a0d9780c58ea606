// The console's font library: every font set is served by one sans-serif TrueType face embedded in the program,
// read through stb_truetype; this module owns the console's handles, the scaling and the outline records.
#pragma once

#include <cstddef>
#include <cstdint>

#include <stb/stb_truetype.h>

// The console's glyph metrics record, in pixels.
struct font_metrics {
    float width, height;
    float horizontal_bearing_x, horizontal_bearing_y, horizontal_advance;
    float vertical_bearing_x, vertical_bearing_y, vertical_advance;
};
static_assert(sizeof(font_metrics) == 32);

struct font_handle {
    uint32_t tag;
    uint32_t set_type;
    float scale_x, scale_y;
};

struct font_glyph_params {
    uint32_t size;
    uint16_t flags;  // only 0x01 and 0x10
    uint8_t glyph_form;    // 0 metrics only, 1 outline
    uint8_t metrics_form;  // 0 to 4
    uint64_t value;
};
static_assert(sizeof(font_glyph_params) == 16);

struct font_outline {
    int16_t contour_count;
    int16_t point_count;
    uint32_t flags;
    float (*points)[2];
    uint8_t* tags;  // 1 on the curve, 0 quadratic control, 2 cubic control
    uint16_t* contour_ends;
};

struct font_glyph {
    uint16_t tag;
    uint16_t flags;
    uint8_t glyph_form, metrics_form;
    uint16_t scale_y_rounded;
    uint16_t bearing_y_rounded;
    uint16_t height_rounded;
    uint16_t zero;
    uint16_t bearing_y_rounded_again;
    float scale_x, scale_y;
    uint64_t value;
    font_metrics metrics;
    font_outline outline;
};
static_assert(sizeof(font_glyph) == 96 && offsetof(font_glyph, metrics) == 32 && offsetof(font_glyph, outline) == 64);

inline constexpr uint32_t font_handle_tag = 0x464F4E54;
inline constexpr uint16_t font_glyph_tag = 0x0F03;

// ---- Host side ----------------------------------------------------------------------------------------------------

// The embedded faces, linked in at build time.
extern "C" const unsigned char zeltor_system_font_ttf[];
extern "C" const uint64_t zeltor_system_font_ttf_size;
extern "C" const unsigned char zeltor_font_ttf[];
extern "C" const uint64_t zeltor_font_ttf_size;

// Opens the first face that stb_truetype can read: 1 the primary, 2 the fallback, 0 neither.
int font_open_face(stbtt_fontinfo* face, const unsigned char* primary, const unsigned char* fallback);

// Fills the outline from a glyph shape with coordinates scaled by (x, y); false when its arrays cannot be allocated.
bool font_build_outline(const stbtt_vertex* vertices, int count, float x, float y, uint16_t flags,
                        font_outline* outline);

// A pixel value as the glyph record's 16-bit fields keep it.
uint16_t font_round16(float value);

// ---- Guest side ---------------------------------------------------------------------------------------------------

int32_t guest_font_memory_init(void* memory);
const void* guest_font_select_library_ft(int32_t value);
int32_t guest_font_create_library_with_edition(const void* memory, const void* selection, uint64_t edition,
                                               void** library);
int32_t guest_font_destroy_library(void** library);
int32_t guest_font_support_system_fonts(const void* library);
int32_t guest_font_open_font_set(const void* library, uint32_t set_type, uint32_t mode, const void* detail,
                                 font_handle** handle);
int32_t guest_font_close_font(font_handle* handle);
int32_t guest_font_set_scale_pixel(font_handle* handle, float width, float height);
int32_t guest_font_get_char_glyph_metrics(font_handle* handle, uint32_t code, font_metrics* metrics);
int32_t guest_font_generate_char_glyph(font_handle* handle, uint32_t code, const font_glyph_params* params,
                                       font_glyph** glyph);
font_outline* guest_font_glyph_refers_outline(font_glyph* glyph);
int32_t guest_font_delete_glyph(const void* memory, font_glyph** glyph);
