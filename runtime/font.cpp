// The font library over stb_truetype and the two embedded faces.
#define STB_TRUETYPE_IMPLEMENTATION
#include "runtime/font.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#include "gpu/shim/zeltorgpu.h"
#include "platform/thread.h"
#include "runtime/module_resolvers.h"
#include "runtime/resolve.h"

namespace {

// Answers the guest's font calls from one embedded typeface that every font handle shares. A
// handle carries little more than a scale: the metrics and glyph calls look a character up in the
// face, then turn font units into pixels with that scale. The face is loaded once by load_face,
// which must have run before anything reads it. Handles and glyphs are heap objects marked by a
// tag, which the calls check before using them and clear when they free them.
constexpr int32_t font_bad_argument = int32_t(0x80460002);
constexpr int32_t font_not_library = int32_t(0x80460004);
constexpr int32_t font_not_handle = int32_t(0x80460005);
constexpr int32_t font_not_glyph = int32_t(0x80460006);
constexpr int32_t font_no_memory = int32_t(0x80460010);
constexpr int32_t font_code_zero = int32_t(0x80460041);
constexpr int32_t font_no_glyph = int32_t(0x80460042);

// The trace stops after this many lines, counted over all threads.
constexpr int max_trace_lines = 4000;
// Only the first few failed lookups are printed; a repeated character counts each time.
constexpr int logged_misses = 8;

// The one library object; its address is the library handle.
const uint64_t library_object = 0x4C494246;
// The guest receives this table's address as its library selection, and creating a library asks
// only that the pointer is not null.
const uint64_t selection_table[4] = {};

// Written inside the call_once of load_face and only read afterwards, so lookups need no lock.
stbtt_fontinfo face;
int face_state = 0;  // 1 loaded, -1 none
int face_choice = 0;  // as font_open_face answers
std::once_flag face_once;
std::atomic<int> misses{0};
std::atomic<int> trace_lines{0};

bool trace_on() {
    static const bool on = [] {
        const char* value = zeltorgpu_switch("ZELTOR_FONT_TRACE");
        return value && value[0] == '1';
    }();
    return on;
}

// True while the trace may print another line.
bool trace_line() { return trace_on() && trace_lines.fetch_add(1, std::memory_order_relaxed) < max_trace_lines; }

// Threads that arrive during the first load wait in call_once until the face and both result
// variables are set.
void load_face() {
    std::call_once(face_once, [] {
        face_choice = font_open_face(&face, zeltor_system_font_ttf, zeltor_font_ttf);
        face_state = face_choice ? 1 : -1;
        if (face_choice == 1)
            std::printf("Runtime: system fonts: embedded Noto Sans stands in for the PS4 font sets\n");
        else if (face_choice == 2)
            std::printf("Runtime: system fonts: embedded DejaVu Sans stands in for the PS4 font sets\n");
        else
            std::printf("Runtime: system fonts: no font available, glyphs unsupported\n");
    });
}

// Returns 0 for a character the face lacks, which is TrueType's number for the missing glyph, and
// also when no face could be loaded. Callers treat 0 as failure and do not go on to measure it.
int glyph_index(uint32_t code) {
    load_face();
    const int glyph = face_state == 1 ? stbtt_FindGlyphIndex(&face, int(code)) : 0;
    if (glyph == 0 && misses.fetch_add(1, std::memory_order_relaxed) < logged_misses)
        std::printf("Runtime: font has no glyph for U+%04X\n", code);
    return glyph;
}

// Reads the big-endian 16-bit field at byte 18 of the font's head table; the bytes 0x08 0x00 give
// 2048. The face must be loaded, since the pointer comes from it.
float units_per_em() {
    const unsigned char* head = face.data + face.head;
    return float(head[18] << 8 | head[19]);
}

// Scales font units to pixels by scale / units per em. At scale 16 with 1000 units per em, an
// advance of 600 becomes 9.6. The vertical bearing is the top edge of the glyph's box, and the
// last three fields are set to 0.
void measure(const font_handle& font, int glyph, font_metrics* metrics) {
    const float u = units_per_em();
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0, advance = 0, bearing = 0;
    // A glyph without a shape, such as a space, has no box; it gets zero size but keeps its
    // advance.
    if (!stbtt_GetGlyphBox(&face, glyph, &x0, &y0, &x1, &y1)) x0 = y0 = x1 = y1 = 0;
    stbtt_GetGlyphHMetrics(&face, glyph, &advance, &bearing);
    *metrics = {float(x1 - x0) * font.scale_x / u, float(y1 - y0) * font.scale_y / u, float(x0) * font.scale_x / u,
                float(y1) * font.scale_y / u,        float(advance) * font.scale_x / u, 0, 0, 0};
}

// The null test must come first, as the tag is read through the pointer.
bool is_font(const font_handle* handle) { return handle && handle->tag == font_handle_tag; }

// Works on a partly allocated or empty outline too, because free accepts null. The pointers are
// cleared so that a second call does nothing.
void free_outline(font_outline& outline) {
    std::free(outline.points);
    std::free(outline.tags);
    std::free(outline.contour_ends);
    outline.points = nullptr, outline.tags = nullptr, outline.contour_ends = nullptr;
}

// 0 when the generation parameters are acceptable.
int32_t check_params(uint16_t flags, uint8_t glyph_form, uint8_t metrics_form) {
    // Only the flag bits 0x01 and 0x10 are accepted.
    if ((flags & ~0x11) != 0 || glyph_form > 1 || metrics_form > 4) return font_bad_argument;
    // The two forms go together: glyph form 0 needs metrics form 0, and glyph form 1 needs one of
    // 1 to 4. A glyph form of 1 with metrics form 0 is therefore refused.
    if ((glyph_form == 0 && metrics_form != 0) || (glyph_form == 1 && metrics_form == 0)) return font_bad_argument;
    return 0;
}

}  // namespace

// Tries the primary data first, then the fallback. Returns 1 or 2 for the one that opened, or 0
// when neither did.
int font_open_face(stbtt_fontinfo* info, const unsigned char* primary, const unsigned char* fallback) {
    for (int choice = 1; choice <= 2; ++choice) {
        const unsigned char* data = choice == 1 ? primary : fallback;
        // Null data and data that is not a font both give a negative offset and are skipped.
        const int offset = data ? stbtt_GetFontOffsetForIndex(data, 0) : -1;
        if (offset >= 0 && stbtt_InitFont(info, data, offset)) return choice;
    }
    return 0;
}

uint16_t font_round16(float value) {
    // Written as a negated test so that NaN gives 0 as well, since every comparison with NaN is
    // false.
    if (!(value > 0)) return 0;
    if (value >= 65535) return 0xFFFF;
    // Halves round away from zero, so 12.5 becomes 13. The tests above keep the result within 16
    // bits.
    return uint16_t(std::lround(value));
}

// Turns the vertices into scaled points, one tag per point and the index of each contour's last
// point. Tag 1 marks a point on the curve, 0 the control point of a quadratic curve and 2 those of
// a cubic. On success the caller owns the three arrays; on failure they are already freed.
bool font_build_outline(const stbtt_vertex* vertices, int count, float sx, float sy, uint16_t flags,
                        font_outline* outline) {
    *outline = {};
    outline->flags = flags;
    // A cubic curve adds three points, so each vertex may need three.
    const size_t room = size_t(count) * 3 + 1;
    // The extra element keeps the size above zero for a glyph with no vertices, where malloc(0)
    // may return null and look like a failure.
    outline->points = static_cast<float(*)[2]>(std::malloc(room * sizeof(float[2])));
    outline->tags = static_cast<uint8_t*>(std::malloc(room));
    outline->contour_ends = static_cast<uint16_t*>(std::malloc((size_t(count) + 1) * sizeof(uint16_t)));
    if (!outline->points || !outline->tags || !outline->contour_ends) {
        free_outline(*outline);
        return false;
    }
    int points = 0, contours = 0, start = 0;
    int first_x = 0, first_y = 0;
    auto add = [&](int x, int y, uint8_t tag) {
        outline->points[points][0] = float(x) * sx;
        outline->points[points][1] = float(y) * sy;
        outline->tags[points++] = tag;
    };
    // Ends the current contour at the last point added. Four points starting at 0 store 3, and the
    // next contour starts at 4. A contour without points stores nothing, which covers the first
    // move of a glyph.
    auto close = [&] {
        if (points > start) outline->contour_ends[contours++] = uint16_t(points - 1);
        start = points;
    };
    for (int i = 0; i < count; ++i) {
        const stbtt_vertex& v = vertices[i];
        // A move ends the contour before it; its own point is then added below as the first of the
        // new one.
        if (v.type == STBTT_vmove) {
            close();
            first_x = v.x, first_y = v.y;
        } else if (v.type == STBTT_vcurve) {
            add(v.cx, v.cy, 0);
        } else if (v.type == STBTT_vcubic) {
            add(v.cx, v.cy, 2);
            add(v.cx1, v.cy1, 2);
        }
        add(v.x, v.y, 1);
        const bool last_of_contour = i + 1 == count || vertices[i + 1].type == STBTT_vmove;
        // The contour closes by itself; its first point is not repeated at its end.
        if (last_of_contour && v.x == first_x && v.y == first_y) --points;
    }
    // No move follows the last contour, so it has to be ended here.
    close();
    outline->contour_count = int16_t(contours);
    outline->point_count = int16_t(points);
    return true;
}

// ---- Guest side ---------------------------------------------------------------------------------------------------

int32_t guest_font_memory_init(void* memory) { return memory ? 0 : font_bad_argument; }

// Any value but 0 gives null, which the create call then refuses.
const void* guest_font_select_library_ft(int32_t value) { return value == 0 ? selection_table : nullptr; }

// Creates nothing: every caller gets the address of the same static object, and the memory
// argument is only tested for null.
int32_t guest_font_create_library_with_edition(const void* memory, const void* selection, uint64_t,
                                               void** library) {
    if (!memory || !selection || !library) return font_bad_argument;
    *library = const_cast<uint64_t*>(&library_object);
    return 0;
}

// Clears the caller's pointer alone. The static object stays, so other holders of the handle and a
// later create are not affected.
int32_t guest_font_destroy_library(void** library) {
    if (!library) return font_bad_argument;
    if (*library != &library_object) return font_not_library;
    *library = nullptr;
    return 0;
}

int32_t guest_font_support_system_fonts(const void* library) {
    return library == &library_object ? 0 : font_not_library;
}

// Opens a handle at a scale of 16 by 16. The set type is stored but does not choose a typeface.
// Opening succeeds even when no face could be loaded; the glyph calls then return font_no_glyph.
int32_t guest_font_open_font_set(const void* library, uint32_t set_type, uint32_t, const void*,
                                 font_handle** handle) {
    if (library != &library_object) return font_not_library;
    if (!handle) return font_bad_argument;
    auto* font = static_cast<font_handle*>(std::malloc(sizeof(font_handle)));
    if (!font) return font_no_memory;
    *font = {font_handle_tag, set_type, 16.0f, 16.0f};
    // Must come before the message, which reads face_choice.
    load_face();
    std::printf("Runtime: font set 0x%08X opened (%s)\n", set_type,
                face_choice == 1 ? "Noto Sans" : face_choice == 2 ? "DejaVu Sans" : "no glyphs");
    *handle = font;
    return 0;
}

int32_t guest_font_close_font(font_handle* handle) {
    if (!is_font(handle)) return font_not_handle;
    handle->tag = 0;
    std::free(handle);
    return 0;
}

int32_t guest_font_set_scale_pixel(font_handle* handle, float width, float height) {
    // Printed before the handle is checked, so calls with a bad handle show in the trace too; the
    // pointer is printed, not followed.
    if (trace_line())
        std::fprintf(stderr, "Font: thread %lx font %p scale %.2f x %.2f\n", (unsigned long)platform::thread_id(),
                     static_cast<void*>(handle), double(width), double(height));
    if (!is_font(handle)) return font_not_handle;
    handle->scale_x = width;
    handle->scale_y = height;
    return 0;
}

// The metrics are zeroed on each failure that has somewhere to write them, so the guest does not
// go on with old values.
int32_t guest_font_get_char_glyph_metrics(font_handle* handle, uint32_t code, font_metrics* metrics) {
    if (!is_font(handle)) {
        if (metrics) *metrics = {};
        return font_not_handle;
    }
    if (!metrics) return font_bad_argument;
    *metrics = {};
    if (code == 0) return font_code_zero;
    const int glyph = glyph_index(code);
    if (glyph == 0) return font_no_glyph;
    measure(*handle, glyph, metrics);
    return 0;
}

// Checks the arguments, measures the glyph and, for glyph form 1, attaches its outline. *out stays
// null until everything has succeeded. The guest then owns the glyph and gives it back through
// guest_font_delete_glyph.
int32_t guest_font_generate_char_glyph(font_handle* handle, uint32_t code, const font_glyph_params* params,
                                       font_glyph** out) {
    if (!out) return font_bad_argument;
    *out = nullptr;
    if (!is_font(handle)) return font_not_handle;
    if (code == 0) return font_code_zero;
    // Missing parameters count as all zeros, which check_params accepts: a glyph with metrics and
    // no outline.
    const uint16_t flags = params ? params->flags : 0;
    const uint8_t glyph_form = params ? params->glyph_form : 0, metrics_form = params ? params->metrics_form : 0;
    if (const int32_t error = check_params(flags, glyph_form, metrics_form)) return error;
    const int index = glyph_index(code);
    if (index == 0) return font_no_glyph;
    // Zeroed memory gives glyph form 0 an empty outline with null arrays, which deletion can free
    // like any other.
    auto* glyph = static_cast<font_glyph*>(std::calloc(1, sizeof(font_glyph)));
    if (!glyph) return font_no_memory;
    measure(*handle, index, &glyph->metrics);
    glyph->tag = font_glyph_tag;
    glyph->flags = flags;
    glyph->glyph_form = glyph_form;
    glyph->metrics_form = metrics_form;
    glyph->scale_y_rounded = font_round16(handle->scale_y);
    glyph->bearing_y_rounded = font_round16(glyph->metrics.horizontal_bearing_y);
    glyph->height_rounded = font_round16(glyph->metrics.height);
    glyph->bearing_y_rounded_again = glyph->bearing_y_rounded;
    glyph->scale_x = handle->scale_x;
    glyph->scale_y = handle->scale_y;
    glyph->value = params ? params->value : 0;
    // The scale is fixed into the points here, so a later change to the handle's scale does not
    // alter this glyph.
    if (glyph_form == 1) {
        stbtt_vertex* vertices = nullptr;
        const int count = stbtt_GetGlyphShape(&face, index, &vertices);
        const float u = units_per_em();
        const bool built = font_build_outline(vertices, count, handle->scale_x / u, handle->scale_y / u, flags,
                                              &glyph->outline);
        // The outline holds its own scaled copies, so the vertices can go whether or not it was
        // built.
        stbtt_FreeShape(&face, vertices);
        if (!built) {
            // The failed build has already released its arrays, so only the glyph itself is left
            // to free.
            std::free(glyph);
            return font_no_memory;
        }
    }
    if (trace_line())
        std::fprintf(stderr,
                     "Font: thread %lx font %p glyph '%c' U+%04X scale %.2f x %.2f: %d contours %d points, w %.1f h "
                     "%.1f adv %.1f\n",
                     (unsigned long)platform::thread_id(), static_cast<void*>(handle),
                     code >= 32 && code <= 127 ? char(code) : '?', code, double(handle->scale_x),
                     double(handle->scale_y), glyph->outline.contour_count, glyph->outline.point_count,
                     double(glyph->metrics.width), double(glyph->metrics.height),
                     double(glyph->metrics.horizontal_advance));
    *out = glyph;
    return 0;
}

// The pointer leads into the glyph and lasts only as long as it does. Glyphs made without an
// outline give null.
font_outline* guest_font_glyph_refers_outline(font_glyph* glyph) {
    return glyph && glyph->tag == font_glyph_tag && glyph->glyph_form == 1 ? &glyph->outline : nullptr;
}

int32_t guest_font_delete_glyph(const void* memory, font_glyph** glyph) {
    if (!memory || !glyph) return font_bad_argument;
    if (!*glyph || (*glyph)->tag != font_glyph_tag) return font_not_glyph;
    (*glyph)->tag = 0;
    // The arrays hang from the glyph, so they must be freed before it.
    free_outline((*glyph)->outline);
    std::free(*glyph);
    *glyph = nullptr;
    return 0;
}

namespace {

// The init and term names share one function, since both do no more than test the memory pointer.
const export_entry exports[] = {
    {"sceFontMemoryInit", host_procedure(guest_font_memory_init)},
    {"sceFontMemoryTerm", host_procedure(guest_font_memory_init)},
    {"sceFontSelectLibraryFt", host_procedure(guest_font_select_library_ft)},
    {"sceFontCreateLibraryWithEdition", host_procedure(guest_font_create_library_with_edition)},
    {"sceFontDestroyLibrary", host_procedure(guest_font_destroy_library)},
    {"sceFontSupportSystemFonts", host_procedure(guest_font_support_system_fonts)},
    {"sceFontOpenFontSet", host_procedure(guest_font_open_font_set)},
    {"sceFontCloseFont", host_procedure(guest_font_close_font)},
    {"sceFontSetScalePixel", host_procedure(guest_font_set_scale_pixel)},
    {"sceFontGetCharGlyphMetrics", host_procedure(guest_font_get_char_glyph_metrics)},
    {"sceFontGenerateCharGlyph", host_procedure(guest_font_generate_char_glyph)},
    {"sceFontGlyphRefersOutline", host_procedure(guest_font_glyph_refers_outline)},
    {"sceFontDeleteGlyph", host_procedure(guest_font_delete_glyph)},
};

}  // namespace

const void* runtime_font_resolve(const char* nid) { return runtime_lookup(exports, std::size(exports), nid); }
