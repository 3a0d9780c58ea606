// The prompt hooks: at every icon lookup a new icon atlas gets a keyboard/mouse copy (key caps in the cells of bound
// buttons), at every UI quad draw that samples only key-cap cells the draw is pointed at the copy, and menus get
// copies of their button sheets for rich-text images and texture widgets. Whether PC prompts are wanted is asked at
// every call, so the style follows the player's device live.
#include "runtime/prompt_hooks.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/memory.h"
#include "runtime/code_hooks.h"
#include "runtime/game_hooks.h"
#include "runtime/loader.h"
#include "runtime/memory.h"
#include "runtime/pad.h"

// install_prompts compares all twelve rows with the loaded image before it changes anything. Rows
// 0 to 6 are the hooked routines, and their first bytes are also what a stub runs in place of the
// overwritten ones. Rows 9, 10 and 11 are called by prompt_create, so their offsets must stay in
// step with its function types.
const prompt_code_row zeltor_prompt_code[12] = {
    {0xFC4D90, 27, {0x55, 0x48, 0x89, 0xe5, 0x41, 0x57, 0x41, 0x56, 0x41, 0x55, 0x41, 0x54, 0x53, 0x48,
                    0x81, 0xec, 0x18, 0x01, 0x00, 0x00, 0x4c, 0x89, 0x85, 0xd8, 0xfe, 0xff, 0xff}},
    {0xDEE8A0, 21, {0x53, 0x44, 0x8b, 0x57, 0x18, 0x45, 0x31, 0xc0, 0x49, 0xc7, 0xc1,
                    0xf0, 0xff, 0xff, 0xff, 0x41, 0xbb, 0xfc, 0xff, 0xff, 0xff}},
    {0xDEE930, 21, {0x53, 0x44, 0x8b, 0x57, 0x18, 0x45, 0x31, 0xc0, 0x49, 0xc7, 0xc1,
                    0xf0, 0xff, 0xff, 0xff, 0x41, 0xbb, 0xfc, 0xff, 0xff, 0xff}},
    {0xDEE9C0, 21, {0x55, 0x48, 0x89, 0xe5, 0x41, 0x57, 0x41, 0x56, 0x41, 0x55, 0x41,
                    0x54, 0x53, 0x50, 0x4d, 0x89, 0xc6, 0x48, 0x89, 0x4d, 0xd0}},
    {0xDEEBD0, 14, {0x55, 0x48, 0x89, 0xe5, 0x41, 0x57, 0x41, 0x56, 0x41, 0x55, 0x41, 0x54, 0x53, 0x50}},
    {0x51F4C0, 20, {0x55, 0x48, 0x89, 0xe5, 0x41, 0x57, 0x41, 0x56, 0x41, 0x55,
                    0x41, 0x54, 0x53, 0x48, 0x81, 0xec, 0x98, 0x00, 0x00, 0x00}},
    {0x42D370, 20, {0x55, 0x48, 0x89, 0xe5, 0x41, 0x57, 0x41, 0x56, 0x41, 0x55,
                    0x41, 0x54, 0x53, 0x48, 0x81, 0xec, 0x18, 0x01, 0x00, 0x00}},
    {0xE7A5EC, 5, {0xe8, 0xcf, 0x4e, 0x6a, 0xff}},
    {0xE7A7A9, 5, {0xe8, 0x12, 0x4d, 0x6a, 0xff}},
    {0x321970, 5, {0xe9, 0x5b, 0x7a, 0x00, 0x00}},
    {0x2CEA70, 24, {0x48, 0x8d, 0x05, 0x69, 0x24, 0x21, 0x01, 0x48, 0x83, 0xc0, 0x10, 0x48,
                    0x89, 0x07, 0xb8, 0x00, 0x00, 0x00, 0xf8, 0x23, 0x47, 0x08, 0x0d, 0x00}},
    {0x2D0DB0, 24, {0x55, 0x48, 0x89, 0xe5, 0x41, 0x57, 0x41, 0x56, 0x41, 0x55, 0x41, 0x54,
                    0x53, 0x48, 0x81, 0xec, 0xf8, 0x00, 0x00, 0x00, 0x44, 0x89, 0x8d, 0x40}},
};

// Set once the first copy of either sort is ready. The draw and widget hooks test it before
// anything else, so until then they cost one atomic load.
std::atomic<uint32_t> prompt_any_ready{0};
// States, sources and atlases share one slot index. A slot is owned through its source (the
// texture address), then goes from building to ready or rejected. The atlas fields are mostly
// plain data, so a reader must see prompt_ready with an acquire load before it touches them.
std::atomic<uint32_t> prompt_states[4];
std::atomic<uint64_t> prompt_sources[4];
prompt_atlas prompt_atlases[4];
// The same scheme for menus, keyed by the address of the legend map. A slot is given back only by
// prompt_hooks_reset, so a fifth map keeps the game's pictures.
std::atomic<uint32_t> prompt_menu_states[4];
std::atomic<uint64_t> prompt_menu_maps[4];
prompt_menu prompt_menus[4];

namespace {

constexpr uint32_t atlas_width = 2048, atlas_height = 1024, icon_count = 27;
// In texture coordinates, where one pixel of the atlas is about 0.0005 across and 0.001 down: a
// quad that is off by a single pixel is already refused.
constexpr float quad_tolerance = 1e-6f;

std::atomic<uint32_t> prompt_draws{0}, prompt_sheet_draws{0}, prompt_text_images{0}, prompt_widget_draws{0};
// Keys of the kept text images already logged. When all 64 are taken, further images go unlogged.
std::atomic<uint64_t> prompt_diag_seen[64];

// Asked anew at each use, and replaceable through prompt_hooks_set_input. A binding kind of 0
// means the button has no key, and its icon is then left as the game drew it.
int (*prompts_pc_source)() = runtime_pad_prompts_pc;
int (*binding_source)(int, char*, size_t) = runtime_pad_prompt_binding;

// The hooked routines: zeltor_prompt_code row, span, handler, stub offset in the page. Redirected in this order.
struct prompt_hook {
    // Also picks the stub's place in the page, 0x100 * row, so two hooks must not share a row.
    int row;
    // Bytes moved into the stub: whole instructions, and at least the 5 of the jump written over
    // them. Row 1 splits at 1 + 4 = 5, row 3 at 1 + 3 + 2 = 6. The moved instructions must not
    // depend on their own address, because they run from the stub.
    size_t span;
    uintptr_t handler;
    // Selects how the stub passes arguments: true hands over the addresses of the saved r8 and r9,
    // so the handler can change them.
    bool text;
};
const prompt_hook prompt_hooks[7] = {
    {1, 5, reinterpret_cast<uintptr_t>(&prompt_lookup), false},
    {2, 5, reinterpret_cast<uintptr_t>(&prompt_lookup), false},
    {3, 6, reinterpret_cast<uintptr_t>(&prompt_lookup), false},
    {4, 6, reinterpret_cast<uintptr_t>(&prompt_lookup), false},
    {0, 6, reinterpret_cast<uintptr_t>(&prompt_draw), false},
    {5, 6, reinterpret_cast<uintptr_t>(&prompt_text_image), true},
    {6, 6, reinterpret_cast<uintptr_t>(&prompt_texture_widget), false},
};

// The checked read, for game structures whose layout or address is still in doubt. The value may
// be used only after a true result.
template <typename T>
bool read(uint64_t address, T* value) {
    return prompt_read(address, value, sizeof *value) == 1;
}

// The unchecked counterpart, for memory the game is about to read itself. Going through memcpy
// allows any alignment.
template <typename T>
T load(uint64_t address) {
    T value;
    std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof value);
    return value;
}

// fetch_add hands out the old value, so exactly one caller sees 0 and prints, even when several
// threads arrive together.
void first_use(std::atomic<uint32_t>& counter, const char* line) {
    if (counter.fetch_add(1) == 0) {
        std::fputs(line, stdout);
        std::fflush(stdout);
    }
}

// Inside the u and v range spanned by corners 0 and 2, edges included; a NaN first corner counts as the second.
// Plain compares rather than fmin/fmax: this runs for every glyph at every UI draw.
bool between(float x, float a, float b) {
    if (a != a) a = b;  // NaN
    // The ends may come in either order: a = 0.5, b = 0.25 still holds x = 0.3. A NaN in x or b
    // fails the compares and gives false.
    return a <= b ? x >= a && x <= b : x >= b && x <= a;
}

// Corners 0 and 2 are diagonal, so their ranges span the whole of an upright quad.
bool inside(const glyph_quad& g, float u, float v) {
    return between(u, g.corners[0].u, g.corners[2].u) && between(v, g.corners[0].v, g.corners[2].v);
}

bool on_glyph(const prompt_atlas& record, float u, float v) {
    for (uint32_t i = 0; i < record.glyph_count; ++i)
        if (inside(record.glyphs[i], u, v)) return true;
    return false;
}

// Slot of `key` in `slots`: the first that held it or was free and is now ours; -1 when all hold others. `claimed`
// says whether this call took a free one.
int claim(std::atomic<uint64_t>* slots, int count, uint64_t key, bool* claimed) {
    // Slots fill from the front and are not emptied in between, so a key cannot end up in two of
    // them. With {A, 0, 0, 0} and key B, slot 0 refuses and slot 1 is taken. The key must not be
    // 0, which marks a free slot. On -1 `claimed` is left as it was.
    for (int i = 0; i < count; ++i) {
        uint64_t expected = 0;
        if (slots[i].compare_exchange_strong(expected, key)) {
            *claimed = true;
            return i;
        }
        // A failed exchange has put the slot's value into expected, so a key stored by another
        // thread a moment ago is recognised without a second load.
        if (expected == key) {
            *claimed = false;
            return i;
        }
    }
    return -1;
}

// ---- Icon atlases ----

struct pixel_buffer {
    std::unique_ptr<uint32_t[]> pixels;
    uint32_t width = 0, height = 0;
};

bool allocate_pixels(pixel_buffer& b, uint32_t width, uint32_t height) {
    // The trailing parentheses zero the array, which leaves every pixel no cap covers fully
    // transparent. nothrow turns a failed allocation into a null pointer, reported as false.
    b.pixels.reset(new (std::nothrow) uint32_t[static_cast<size_t>(width) * height]());
    b.width = width, b.height = height;
    return b.pixels != nullptr;
}

bool near(float value, double expected) {
    return std::isfinite(value) && std::fabs(static_cast<double>(value) - expected) <= quad_tolerance;
}

// The icon's rect in atlas pixels (from the object it refers to, when it does).
bool icon_rect(uint64_t entry, prompt_rect* rect) {
    uint64_t indirect;
    if (!read(entry + 40, &indirect)) return false;
    // An entry either holds its rect inline at +16 or points at an object that has it at +0x20.
    return read(indirect ? indirect + 0x20 : entry + 16, rect);
}

bool quad_matches(const glyph_quad& q, const prompt_rect& r) {
    // The corners run top left, top right, bottom right, bottom left. A cap is painted by the rect
    // but later found by the quad, so the two must describe the same cell: x 512 to 576 needs u
    // 0.25 to 0.28125.
    const double x0 = r.x0 / 2048.0, x1 = r.x1 / 2048.0, y0 = r.y0 / 1024.0, y1 = r.y1 / 1024.0;
    return near(q.corners[0].u, x0) && near(q.corners[0].v, y0) && near(q.corners[1].u, x1) &&
           near(q.corners[1].v, y0) && near(q.corners[2].u, x1) && near(q.corners[2].v, y1) &&
           near(q.corners[3].u, x0) && near(q.corners[3].v, y1);
}

// Paints the caps of every bound button icon; false rejects the whole atlas.
bool paint_atlas(prompt_atlas& record, uint64_t icons, uint64_t quads, pixel_buffer& buffer) {
    for (uint32_t i = 0; i < icon_count; ++i) {
        const uint64_t entry = icons + 48ull * i;
        uint32_t button;
        int32_t second;
        if (!read(entry, &button) || !read(entry + 4, &second)) return false;
        // Other entries are skipped, not refused. Their cells stay empty in the copy, which does
        // no harm because only recorded glyphs are ever redirected.
        if (button >= 16 || second != -1) continue;
        char label[16] = {};
        const int kind = binding_source(static_cast<int>(button), label, sizeof label);
        // An icon without a key is not recorded either, so draws that use it stay with the game's
        // atlas.
        if (kind == 0) continue;
        glyph_quad quad;
        prompt_rect rect;
        // One unreadable or mismatched icon means the layout is not the expected one. Whatever was
        // recorded so far is cleared by lookup_body through reset_atlas.
        if (!read(quads + 64ull * i, &quad) || !icon_rect(entry, &rect) || !quad_matches(quad, rect)) return false;
        if (!zeltor_prompt_art(buffer.pixels.get(), atlas_width, atlas_height, rect, static_cast<uint32_t>(kind),
                               label))
            return false;
        // button is below 16 here, so the shift stays within the mask.
        record.key_mask |= 1u << button;
        record.glyphs[record.glyph_count++] = quad;
    }
    return record.key_mask != 0;
}

void atlas_line(uint32_t slot, const char* what) {
    const prompt_atlas& r = prompt_atlases[slot];
    std::printf("Button prompts: atlas %u %s (icons with keys %04x, %u glyphs)\n", slot, what, r.key_mask,
                r.glyph_count);
    std::fflush(stdout);
}

// Builds the copy of texture `texture` (claimed in `slot`) from the icon set; false when it is not one we know.
bool build_atlas(uint32_t slot, uint64_t icon_set) {
    uint32_t count;
    uint64_t icons, quads, texture, klass;
    uint32_t kind_word, width, height;
    prompt_atlas& record = prompt_atlases[slot];
    // Everything that can be checked by reading comes before the 2048 * 1024 * 4 = 8 MiB buffer is
    // allocated.
    if (!read(icon_set + 0x18, &count) || count != icon_count || !read(icon_set + 0x20, &icons) ||
        !read(icon_set + 0x40, &quads) || !read(icon_set + 0x50, &texture) || !texture)
        return false;
    // The size must match exactly, because quad_matches and text_image_body divide by 2048 and
    // 1024 as constants.
    if (!read(texture, &klass) || klass != reinterpret_cast<uintptr_t>(image) + prompt_atlas_class_offset ||
        !read(texture + 8, &kind_word) || ((kind_word >> 15) & 0xFF) != 14 || !read(texture + 0x18, &width) ||
        !read(texture + 0x1C, &height) || width != atlas_width || height != atlas_height)
        return false;
    draw_material game_material;
    // The material starts at the same address as the texture pointer read above, so its word 0 is
    // the texture. Replacing that word is what points a draw at the copy.
    if (!read(icon_set + 0x50, &game_material)) return false;
    pixel_buffer buffer;
    if (!allocate_pixels(buffer, atlas_width, atlas_height)) return false;
    if (!paint_atlas(record, icons, quads, buffer)) return false;
    // Created only after painting has succeeded, so an atlas refused for its icons takes no guest
    // memory.
    const uint64_t copy = prompt_create(buffer.pixels.get(), atlas_width, atlas_height);
    if (!copy) return false;
    record.game_texture = texture;
    record.material = game_material;
    record.material.words[0] = copy;
    record.material.words[6] = record.material.words[7] = record.material.words[8] = 0;
    // All copies are filled now and lazy stays 0, so zeltor_prompt_swap may use any of them as
    // soon as it has a slot.
    for (draw_material& m : record.copies) m = record.material;
    return true;
}

// Clears plain fields without any locking, so the slot must not be in the ready state while this
// runs.
void reset_atlas(prompt_atlas& r) {
    r.game_texture = 0;
    r.material = {};
    r.glyph_count = 0;
    for (auto& m : r.redirected) m.store(0);
    for (auto& m : r.copies) m = {};
    r.key_mask = 0;
    r.image = {};
    r.lazy = 0;
    for (auto& c : r.copy_ready) c.store(0);
}

void lookup_body(uint64_t icon_set) {
    uint32_t count;
    uint64_t texture;
    if (!icon_set || !read(icon_set + 0x18, &count) || count != icon_count || !read(icon_set + 0x50, &texture) ||
        !texture)
        return;
    bool claimed = false;
    // Keyed by the texture, not the icon set: sets that share an atlas lead to one copy. This runs
    // at every lookup, and only the call that takes the slot goes on to build.
    const int slot = claim(prompt_sources, 4, texture, &claimed);
    if (slot < 0 || !claimed) return;
    prompt_states[slot].store(prompt_building);
    if (build_atlas(static_cast<uint32_t>(slot), icon_set)) {
        // The release store publishes the glyphs, material and copies written before it. The
        // general flag comes after, so a thread that sees the flag this call raised also finds the
        // slot ready.
        prompt_states[slot].store(prompt_ready, std::memory_order_release);
        prompt_any_ready.store(1, std::memory_order_release);
        atlas_line(static_cast<uint32_t>(slot), "keyboard and mouse copy ready");
        return;
    }
    // The reset comes before the log line, which therefore reports no keys and no glyphs for a
    // refused atlas. The slot stays taken, so the same texture is not tried again at the next
    // lookup.
    reset_atlas(prompt_atlases[slot]);
    prompt_states[slot].store(prompt_rejected);
    atlas_line(static_cast<uint32_t>(slot), "not recognized, PS4 icons kept");
}

// ---- Menu sheets ----

struct legend_icon {
    const char* name;
    // The number given to the binding source, and the bit set in key_mask.
    uint32_t button;
    uint32_t where;  // 0: the whole name; 1: a token anywhere in it
};
// Direction and menu words count only as the whole name, since they also turn up inside other
// names: "left" gives 15, "stick_left" gives nothing. Button names count anywhere, so "btn_cross"
// gives 2.
const legend_icon zeltor_prompt_legend_icon[20] = {
    {"up", 12, 0},      {"down", 14, 0},    {"left", 15, 0},   {"right", 13, 0},    {"ok", 2, 0},
    {"cancel", 1, 0},   {"select", 9, 0},   {"start", 8, 0},   {"triangle", 0, 1},  {"circle", 1, 1},
    {"cross", 2, 1},    {"square", 3, 1},   {"touchpad", 9, 1}, {"options", 8, 1},  {"l2", 4, 1},
    {"r2", 5, 1},       {"l1", 6, 1},       {"r1", 7, 1},      {"l3", 10, 1},       {"r3", 11, 1},
};

bool alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool token_matches(const legend_icon& row, const char* token, bool whole_name) {
    if (std::strcmp(row.name, token) == 0) return row.where == 1 || whole_name;
    // Past this point only the rows l1 to r3 remain, which may also start a longer token.
    if (row.where != 1 || std::strlen(row.name) != 2) return false;
    const char second = row.name[1];
    if (second != '1' && second != '2' && second != '3') return false;
    // "l2button" matches l2, while "l21" does not. The caller passes tokens of two characters or
    // more, so token[2] is at worst the terminator.
    return token[0] == row.name[0] && token[1] == second && token[2] != '\0' && !(token[2] >= '0' && token[2] <= '9');
}

}  // namespace

// The console button a legend entry's name stands for, or -1.
int prompt_legend_button(const char* name, size_t length) {
    // Splits the name at characters other than letters and digits, lowers the case and returns the
    // first token that matches: "Icon_L2_small" tries "icon", then "l2", and gives 4.
    for (size_t i = 0; i < length;) {
        if (!alnum(name[i])) {
            ++i;
            continue;
        }
        const size_t start = i;
        char token[64];
        size_t n = 0;
        // Characters beyond the 63rd are dropped but still consumed, so i always ends at the end
        // of the token.
        for (; i < length && alnum(name[i]); ++i)
            if (n < 63) token[n++] = static_cast<char>(name[i] >= 'A' && name[i] <= 'Z' ? name[i] + 32 : name[i]);
        token[n] = '\0';
        if (n < 2) continue;
        // True when the token is the entire name: "ok" qualifies, while "ok_big" or "_ok" does
        // not.
        const bool whole = start == 0 && i == length;
        for (const legend_icon& row : zeltor_prompt_legend_icon)
            if (token_matches(row, token, whole)) return static_cast<int>(row.button);
    }
    return -1;
}

namespace {

// Working data of build_menu, with the same index as menu.sheets. The pixels live only until they
// are handed to prompt_create.
struct sheet_source {
    uint64_t image_object;
    pixel_buffer buffer;
};

void append(char* text, size_t capacity, const char* addition) {
    const size_t have = std::strlen(text), more = std::strlen(addition);
    // An entry that does not fit is left out whole, never cut, and a shorter one may still be
    // added later. The strict compare keeps room for the terminator.
    if (have + more < capacity) std::memcpy(text + have, addition, more + 1);
}

// One legend entry: a bound button on a sheet gets its cap painted and is recorded.
void collect_entry(prompt_menu& menu, sheet_source (&sources)[4], uint64_t name_object, uint64_t item) {
    uint32_t length;
    char name[64] = {};
    // At most 63 characters are read into the 64 zeroed bytes, so the name is always terminated.
    if (!item || !read(name_object + 8, &length) || length < 1 || length > 63 ||
        !prompt_read(name_object + 16, name, length))
        return;
    const int button = prompt_legend_button(name, length);
    if (button < 0) {
        char entry[66];
        std::snprintf(entry, sizeof entry, "%s ", name);
        append(menu.other_images, sizeof menu.other_images, entry);
        return;
    }
    prompt_rect rect;
    uint64_t image_object, texture;
    if (!read(item + 0x20, &rect) || !read(item + 0x18, &image_object) || !read(image_object + 0x18, &texture) ||
        !texture)
        return;
    // Entries are grouped by texture, so a sheet used by several buttons gets one buffer and one
    // copy.
    uint32_t s = 0;
    while (s < menu.sheet_count && menu.sheets[s].game_texture != texture) ++s;
    if (s == menu.sheet_count) {
        uint32_t width, height;
        // The test for four sheets stands first, so sources[4] is never touched. The sheet is
        // counted only after its buffer exists; a failure here drops this entry alone.
        if (s == 4 || !read(texture + 0x18, &width) || !read(texture + 0x1C, &height) || width < 1 ||
            width > 4096 || height < 1 || height > 4096 || !allocate_pixels(sources[s].buffer, width, height))
            return;
        sources[s].image_object = image_object;
        menu.sheets[s].game_texture = texture;
        ++menu.sheet_count;
    }
    prompt_atlas& sheet = menu.sheets[s];
    pixel_buffer& pixels = sources[s].buffer;
    char label[16] = {};
    const int kind = binding_source(button, label, sizeof label);
    // A sheet may thus be counted and still have no glyph. build_menu makes no copy for it.
    if (kind == 0 || sheet.glyph_count == 27) return;
    if (!zeltor_prompt_art(pixels.pixels.get(), pixels.width, pixels.height, rect, static_cast<uint32_t>(kind), label))
        return;
    const float w = static_cast<float>(pixels.width), h = static_cast<float>(pixels.height);
    // Same corner order as quad_matches, because on_glyph uses corners 0 and 2. On a sheet 512
    // wide, x0 = 64 gives u = 0.125.
    glyph_quad& g = sheet.glyphs[sheet.glyph_count++];
    g = {};
    g.corners[0].u = g.corners[3].u = static_cast<float>(rect.x0) / w;
    g.corners[0].v = g.corners[1].v = static_cast<float>(rect.y0) / h;
    g.corners[2].u = g.corners[1].u = static_cast<float>(rect.x1) / w;
    g.corners[2].v = g.corners[3].v = static_cast<float>(rect.y1) / h;
    sheet.key_mask |= 1u << button;
    // sheet_index, rects and items are parallel arrays. An entry adds at most one button and
    // build_menu stops at 64, so b is at most 63.
    const uint32_t b = menu.button_count++;
    menu.sheet_index[b] = static_cast<uint8_t>(s);
    menu.rects[b] = rect;
    menu.items[b] = item;
    char entry[96];
    std::snprintf(entry, sizeof entry, "%s@%d,%d ", name, rect.x0, rect.y0);
    append(menu.buttons_text, sizeof menu.buttons_text, entry);
}

void reset_menu(prompt_menu& m) {
    for (prompt_atlas& s : m.sheets) reset_atlas(s);
    m.sheet_count = m.button_count = 0;
    std::memset(m.items, 0, sizeof m.items);
    std::memset(m.sheet_index, 0, sizeof m.sheet_index);
    std::memset(m.rects, 0, sizeof m.rects);
    m.other_images[0] = m.buttons_text[0] = '\0';
}

// Builds the menu of legend map `map` in `slot`: true when at least one sheet got its copy.
bool build_menu(uint32_t slot, uint64_t map) {
    prompt_menu& menu = prompt_menus[slot];
    reset_menu(menu);
    uint32_t count;
    uint64_t table;
    // The bounds on the count keep a misread map from sending the loop through unrelated memory.
    if (!read(map + 0x18, &count) || count < 1 || count > 256 || !read(map + 0x20, &table)) return false;
    sheet_source sources[4];
    for (uint32_t i = 0; i < count && menu.button_count < 64; ++i) {
        uint64_t entry[2];
        // A table entry is a pair of pointers, the name object and the item. An unreadable pair is
        // skipped and the rest still counts.
        if (read(table + 16ull * i, &entry)) collect_entry(menu, sources, entry[0], entry[1]);
    }
    bool any = false;
    for (uint32_t s = 0; s < menu.sheet_count; ++s) {
        prompt_atlas& sheet = menu.sheets[s];
        pixel_buffer& pixels = sources[s].buffer;
        uint64_t copy = 0;
        if (sheet.glyph_count) copy = prompt_create(pixels.pixels.get(), pixels.width, pixels.height);
        // prompt_create has already copied the pixels. Freeing them here matters because a sheet
        // of 4096x4096 takes 64 MiB.
        pixels.pixels.reset();
        if (!copy || !prompt_read(sources[s].image_object, sheet.image.words, 24)) {
            // Zero glyphs is the mark that the draw, text and widget paths test, so a sheet that
            // failed drops out while the others stay in use.
            sheet.glyph_count = 0;
            continue;
        }
        // Word 3 lies at +0x18, where the game keeps the texture of an image object. The rest of
        // the object stays as the game had it.
        sheet.image.words[3] = copy;
        // Only word 0 is known at this point. lazy tells zeltor_prompt_swap to take the remaining
        // words from the game's own material when it first meets one.
        sheet.material.words[0] = copy;
        sheet.lazy = 1;
        any = true;
    }
    return any;
}

void menu_line(uint32_t slot, const char* what, const prompt_menu* m) {
    std::printf("Button prompts: text images %u %s (%u buttons with keys in %u sheets; other images: %s)\n", slot, what,
                m ? m->button_count : 0, m ? m->sheet_count : 0, m ? m->other_images : "");
    if (m) std::printf("Button prompts: text images %u buttons: %s\n", slot, m->buttons_text);
    std::fflush(stdout);
}

void note_kept_image(uint64_t texture, const prompt_rect& r, uint64_t map, uint32_t slot) {
    uint32_t size[2] = {};
    if (!prompt_read(texture + 0x18, size, sizeof size)) return;
    // Mixes the texture address with the rect's upper left corner, so a picture is logged once
    // however often it is drawn. Two pictures with an equal key would only cost a log line.
    const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(r.x0)) << 40) ^ texture ^
                         (static_cast<uint64_t>(static_cast<uint32_t>(r.y0)) << 52);
    bool claimed = false;
    if (claim(prompt_diag_seen, 64, key, &claimed) < 0 || !claimed) return;
    std::printf("Button prompts: text image kept: texture %llx %ux%u rect %d,%d-%d,%d map %llx slot %u\n",
                (unsigned long long)texture, size[0], size[1], r.x0, r.y0, r.x1, r.y1, (unsigned long long)map, slot);
    std::fflush(stdout);
}

void text_image_body(uint64_t rich_text, uint64_t* image_argument, uint64_t* rect_argument) {
    // Both arguments point into the registers saved by the stub; what is written through them is
    // what the game's routine receives. Each early return leaves the game's picture in place.
    if (!image_argument || !rect_argument || !*image_argument || !*rect_argument || !prompts_pc_source()) return;
    const uint64_t image_object = *image_argument;
    prompt_rect rect;
    uint64_t texture;
    if (!read(*rect_argument, &rect) || !read(image_object + 0x18, &texture)) return;

    if (prompt_any_ready.load(std::memory_order_acquire)) {
        // The icon atlases are tried first, by the centre of the rect: x 512 to 576 gives u = 544
        // / 2048 = 0.265625. The fixed divisors hold because build_atlas accepts no other size.
        const float u = static_cast<float>(rect.x0 + rect.x1) / 2.0f / 2048.0f;
        const float v = static_cast<float>(rect.y0 + rect.y1) / 2.0f / 1024.0f;
        for (uint32_t s = 0; s < 4; ++s) {
            prompt_atlas& atlas = prompt_atlases[s];
            if (prompt_states[s].load(std::memory_order_acquire) != prompt_ready || atlas.game_texture != texture ||
                !atlas.glyph_count || !on_glyph(atlas, u, v))
                continue;
            // The image object is made at first use, since the icon set does not supply one. A
            // non-zero word 3 marks it as made.
            if (!atlas.image.words[3]) {
                image_copy copy{};
                if (!prompt_read(image_object, copy.words, 24)) return;
                copy.words[3] = atlas.material.words[0];
                atlas.image = copy;
            }
            *image_argument = reinterpret_cast<uintptr_t>(&atlas.image);
            first_use(prompt_text_images, "Button prompts: first keyboard icon in rich text (menus)\n");
            return;
        }
    }

    // The rich text keeps a stack of pointers, and the legend map hangs at +0x30 of the top one.
    // With depth 3 the top pointer is read at stack + 16.
    int32_t depth;
    uint64_t stack, top, map;
    if (!read(rich_text + 0x30, &depth) || depth <= 0 || !read(rich_text + 0x38, &stack) ||
        !read(stack + 8ull * static_cast<uint32_t>(depth - 1), &top) || !read(top + 0x30, &map) || !map)
        return;
    bool claimed = false;
    const int slot = claim(prompt_menu_maps, 4, map, &claimed);
    if (slot < 0) return;
    // The call that takes the slot builds the menu right here, so this first image can already
    // show its key.
    if (claimed) {
        prompt_menu_states[slot].store(prompt_building);
        if (!build_menu(static_cast<uint32_t>(slot), map)) {
            prompt_menu_states[slot].store(prompt_rejected);
            menu_line(static_cast<uint32_t>(slot), "without buttons, kept", nullptr);
            return;
        }
        prompt_menu_states[slot].store(prompt_ready, std::memory_order_release);
        prompt_any_ready.store(1, std::memory_order_release);
        menu_line(static_cast<uint32_t>(slot), "keyboard and mouse copy ready", &prompt_menus[slot]);
    }
    // Covers a menu refused earlier as well as one that another thread is still building; in both
    // cases the game's picture is kept for this call.
    if (prompt_menu_states[slot].load(std::memory_order_acquire) != prompt_ready) return;
    if (image_copy* copy = zeltor_prompt_menu_image(&prompt_menus[slot], texture, rect)) {
        *image_argument = reinterpret_cast<uintptr_t>(copy);
        first_use(prompt_text_images, "Button prompts: first keyboard icon in rich text (menus)\n");
        return;
    }
    note_kept_image(texture, rect, map, static_cast<uint32_t>(slot));
}

// The sheet (of a ready menu, with glyphs) whose game or keyboard/mouse texture is `texture`.
prompt_atlas* sheet_of(uint64_t texture) {
    for (uint32_t m = 0; m < 4; ++m) {
        if (prompt_menu_states[m].load(std::memory_order_acquire) != prompt_ready) continue;
        prompt_menu& menu = prompt_menus[m];
        for (uint32_t s = 0; s < menu.sheet_count; ++s) {
            prompt_atlas& sheet = menu.sheets[s];
            // The copy is compared too, because a widget changed earlier carries it. Finding the
            // sheet that way lets prompt_texture_widget put the game's texture back.
            if (sheet.glyph_count && (sheet.game_texture == texture || sheet.material.words[0] == texture))
                return &sheet;
        }
    }
    return nullptr;
}

// Every item of the widget lies on a key cap of the sheet.
bool widget_on_caps(const prompt_atlas& sheet, uint64_t list) {
    uint32_t size[2];
    int32_t count;
    uint64_t items;
    // The count is limited to 16 items, and an empty widget is refused, since it would otherwise
    // pass without one test.
    if (!read(sheet.game_texture + 0x18, &size) || !size[0] || !size[1] || !read(list + 0x38, &count) || count < 1 ||
        count > 16 || !read(list + 0x40, &items) || !items)
        return false;
    const float w = static_cast<float>(size[0]), h = static_cast<float>(size[1]);
    for (int32_t i = 0; i < count; ++i) {
        const uint64_t item = items + 64ull * static_cast<uint32_t>(i);
        uint64_t indirect;
        prompt_rect r;
        if (!read(item + 0x10, &indirect) || !read(indirect ? indirect + 0x20 : item, &r)) return false;
        const float u = (static_cast<float>(r.x0) / w + static_cast<float>(r.x1) / w) * 0.5f;
        const float v = (static_cast<float>(r.y0) / h + static_cast<float>(r.y1) / h) * 0.5f;
        // A widget has one texture for all its items, so a single item off the caps keeps the
        // whole widget on the game's sheet.
        if (!on_glyph(sheet, u, v)) return false;
    }
    return true;
}

}  // namespace

int prompt_read(uint64_t address, void* buffer, size_t size) {
    return platform::read_own_memory(reinterpret_cast<const void*>(address), buffer, size) ? 1 : 0;
}

uint64_t prompt_create(const uint32_t* pixels, uint32_t width, uint32_t height) {
    const uint64_t bytes = static_cast<uint64_t>(width) * height * 4;
    // The pixels need memory the game's own routines can address. The multiple of 256 is required
    // because the descriptor checked below holds the address shifted right by 8.
    const uint64_t guest = runtime_memory_map_host_pixels(bytes);
    if (!guest || guest % 256 != 0) {
        std::printf("Button prompts: no memory for the atlas; PS4 icons kept\n");
        return 0;
    }
    std::memcpy(reinterpret_cast<void*>(guest), pixels, bytes);
    using allocation = uint64_t (*)(uint64_t);
    using constructor = void (*)(uint64_t);
    using initialiser = uint64_t (*)(uint64_t, uint64_t, uint64_t, const uint32_t*, uint64_t, uint64_t, uint64_t,
                                     uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
    // The game's own code makes the texture object: row 9 returns the memory, row 10 prepares it
    // and row 11 fills it in from the size and the pixel address. The order is fixed, and a zero
    // from row 9 or 11 ends the attempt.
    const uint64_t object = reinterpret_cast<allocation>(image + zeltor_prompt_code[9].offset)(192);
    if (!object) return 0;
    reinterpret_cast<constructor>(image + zeltor_prompt_code[10].offset)(object);
    const uint32_t dimensions[3] = {width, height, 15};
    if (!reinterpret_cast<initialiser>(image + zeltor_prompt_code[11].offset)(object, 0, 1, dimensions, 0, 0, 1, 0, 0, 2,
                                                                             guest, 256, 0, 0))
        return 0;
    // The finished object is read back, because success alone does not show that the routine kept
    // the requested layout.
    uint32_t size[2] = {}, pitch = 0;
    uint64_t descriptor[2] = {};
    if (!prompt_read(object + 0x18, size, sizeof size) || !read(object + 0x8C, &pitch) ||
        !prompt_read(object + 0x90, descriptor, sizeof descriptor))
        return 0;
    const uint32_t tiling = static_cast<uint32_t>(descriptor[1] >> 52) & 0x1F;
    // The pixels were copied row after row without padding, so the pitch must be width * 4, 8192
    // for the icon atlas. The descriptor stores sizes less one: 2048x1024 must appear as 2047 and
    // 1023.
    const bool accepted = size[0] == width && size[1] == height && pitch == width * 4 &&
                          (descriptor[0] & ((1ull << 40) - 1)) == guest >> 8 && ((descriptor[0] >> 52) & 0x3F) == 10 &&
                          (descriptor[1] & 0x3FFF) == width - 1 && ((descriptor[1] >> 14) & 0x3FFF) == height - 1 &&
                          (tiling == 8 || tiling == 31);
    if (!accepted) {
        std::printf("Button prompts: the game refused the atlas (pitch %u, tile %u); PS4 icons kept\n", pitch, tiling);
        return 0;
    }
    return object;
}

// Returns 1 when the draw ends up on the copy. Only the material pointer in the draw object is
// changed, never the game's material. size carries two 32-bit extents, and both must be positive.
int zeltor_prompt_swap(prompt_atlas* record, uint64_t draw, uint64_t size, uint64_t corners) {
    // The draw object and the corners are the arguments of the draw being made, and its material and vertices are
    // what the game's routine reads right after this, so they are read directly: a checked read per UI draw would
    // cost a system call each.
    if (!draw || !corners || static_cast<int32_t>(size) <= 0 || static_cast<int32_t>(size >> 32) <= 0) return 0;
    const uint64_t material = load<uint64_t>(draw + 0x58);
    if (!material) return 0;
    // The centre of the quad, from its first and third corners, which are 32 bytes apart. A centre
    // stays clear of the edges that neighbouring cells share.
    const bool hit = on_glyph(*record, (load<float>(corners) + load<float>(corners + 32)) * 0.5f,
                              (load<float>(corners + 4) + load<float>(corners + 36)) * 0.5f);
    const uintptr_t copies = reinterpret_cast<uintptr_t>(record->copies);
    // The draw object may still hold one of our copies from an earlier draw.
    if (material >= copies && material < copies + sizeof record->copies &&
        (material - copies) % sizeof(draw_material) == 0) {
        if (hit) return 1;
        const size_t k = (material - copies) / sizeof(draw_material);
        // The object now draws something that is not a key cap, so the game's material recorded
        // under the same index goes back in.
        const uint64_t game = record->redirected[k].load();
        std::memcpy(reinterpret_cast<void*>(draw + 0x58), &game, 8);
        return 0;
    }
    if (!hit || load<uint64_t>(material) != record->game_texture) return 0;
    const int32_t n = load<int32_t>(draw + 0x40);
    const uint64_t vertices = load<uint64_t>(draw + 0x48);
    if (n < 0 || (n > 0 && !vertices)) return 0;
    // A draw has one material, so every quad in it must lie on a cap. Six vertices of 36 bytes
    // form a quad, with u at +12 and v at +16; v2 is two vertices on and diagonal to v0. For n =
    // 12 the second group starts at byte 216.
    for (int32_t group = 0; group + 6 <= n; group += 6) {
        const uint64_t v0 = vertices + 36ull * static_cast<uint32_t>(group), v2 = v0 + 72;
        const float u = (load<float>(v0 + 12) + load<float>(v2 + 12)) * 0.5f;
        const float v = (load<float>(v0 + 16) + load<float>(v2 + 16)) * 0.5f;
        if (!on_glyph(*record, u, v)) return 0;
    }
    bool claimed = false;
    // redirected[k] remembers the game's material that copies[k] stands for, which the way back
    // above depends on. A ninth material finds no slot and keeps the game's icons.
    const int k = claim(record->redirected, 8, material, &claimed);
    if (k < 0) return 0;
    // A menu sheet takes its copy from the material met here, with the texture word replaced. The
    // release store of copy_ready lets other threads use it; one that comes too early leaves its
    // draw unchanged.
    if (record->lazy) {
        if (claimed) {
            draw_material& copy = record->copies[k];
            std::memcpy(copy.words, reinterpret_cast<const void*>(material), 48);
            copy.words[0] = record->material.words[0];
            copy.words[6] = copy.words[7] = copy.words[8] = 0;
            record->copy_ready[k].store(1, std::memory_order_release);
        } else if (!record->copy_ready[k].load(std::memory_order_acquire)) {
            return 0;
        }
    }
    const uint64_t copy = reinterpret_cast<uintptr_t>(&record->copies[k]);
    std::memcpy(reinterpret_cast<void*>(draw + 0x58), &copy, 8);
    return 1;
}

image_copy* zeltor_prompt_menu_image(prompt_menu* menu, uint64_t texture, const prompt_rect& rect) {
    // Compares the exact rect, not its centre. The result points into the menu itself, so it stays
    // valid as long as the menu is not rebuilt or reset.
    for (uint32_t b = 0; b < menu->button_count; ++b) {
        prompt_atlas& sheet = menu->sheets[menu->sheet_index[b]];
        if (sheet.glyph_count && sheet.game_texture == texture && std::memcmp(&menu->rects[b], &rect, 16) == 0)
            return &sheet.image;
    }
    return nullptr;
}

extern "C" {

// The fixed calling convention matches the registers the stub loads (rdi, rsi, rdx), whatever the
// host compiler's default is.
__attribute__((sysv_abi)) void prompt_draw(uint64_t draw, uint64_t size, uint64_t corners) {
    if (!prompt_any_ready.load(std::memory_order_acquire) || !prompts_pc_source()) return;
    for (uint32_t s = 0; s < 4; ++s) {
        if (prompt_states[s].load(std::memory_order_acquire) != prompt_ready) continue;
        // A miss can still change the draw: if it held a copy from this record, the game's
        // material is back, and the next record then compares against that.
        if (zeltor_prompt_swap(&prompt_atlases[s], draw, size, corners)) {
            first_use(prompt_draws, "Button prompts: first keyboard icon drawn\n");
            return;
        }
    }
    for (uint32_t m = 0; m < 4; ++m) {
        if (prompt_menu_states[m].load(std::memory_order_acquire) != prompt_ready) continue;
        prompt_menu& menu = prompt_menus[m];
        for (uint32_t s = 0; s < menu.sheet_count; ++s) {
            if (menu.sheets[s].glyph_count && zeltor_prompt_swap(&menu.sheets[s], draw, size, corners)) {
                first_use(prompt_sheet_draws,
                          "Button prompts: first keyboard icon drawn from a button sheet (menu widgets)\n");
                return;
            }
        }
    }
}

// Several routines lead here. The stub loads three arguments, of which this handler takes only the
// first.
__attribute__((sysv_abi)) void prompt_lookup(uint64_t icon_set) {
    lookup_body(icon_set);
}

__attribute__((sysv_abi)) void prompt_text_image(uint64_t rich_text, uint64_t* image_argument,
                                                 uint64_t* rect_argument) {
    text_image_body(rich_text, image_argument, rect_argument);
}

__attribute__((sysv_abi)) void prompt_texture_widget(uint64_t widget) {
    uint64_t texture, list;
    // The player's device is not asked here, since a widget changed earlier must be found even
    // when PC prompts are no longer wanted.
    if (!prompt_any_ready.load(std::memory_order_acquire) || !read(widget + 0x340, &texture) || !texture) return;
    prompt_atlas* sheet = sheet_of(texture);
    if (!sheet) return;
    // The game's texture is the default and is written back below unless the copy is wanted and
    // fits, so the widget follows a change of device in both directions.
    uint64_t chosen = sheet->game_texture;
    if (prompts_pc_source() && read(widget + 0x328, &list) && list && widget_on_caps(*sheet, list)) {
        chosen = sheet->material.words[0];
        first_use(prompt_widget_draws, "Button prompts: first keyboard icon in a texture widget (menu tabs)\n");
    }
    std::memcpy(reinterpret_cast<void*>(widget + 0x340), &chosen, 8);
}

}  // extern "C"

size_t zeltor_prompt_build_stub(unsigned char* memory, uintptr_t handler, uintptr_t routine, const unsigned char* code,
                                size_t span, bool text) {
    stub_writer w(memory);
    // Seven pushes and the return address take 64 bytes, so after the 128 bytes below the stack is
    // aligned to 16 for the call, as the convention demands.
    w.bytes({0x50, 0x57, 0x56, 0x52, 0x51, 0x41, 0x50, 0x41, 0x51});  // push rax, rdi, rsi, rdx, rcx, r8, r9
    w.bytes({0x48, 0x81, 0xEC, 0x80, 0x00, 0x00, 0x00});              // sub rsp, 128
    for (unsigned char i = 0; i < 8; ++i)  // vmovdqu [rsp + 16i], xmm_i
        w.bytes({0xC5, 0xFA, 0x7F, static_cast<unsigned char>(0x44 | i << 3), 0x24, static_cast<unsigned char>(16 * i)});
    if (text) {
        // r9 was pushed last and lies just above the 128 bytes, r8 one place higher. Since the
        // pops reload both, a value the handler stores there reaches the routine.
        w.bytes({0x48, 0x8D, 0xB4, 0x24, 0x88, 0x00, 0x00, 0x00});  // lea rsi, [rsp+0x88]: the saved r8
        w.bytes({0x48, 0x8D, 0x94, 0x24, 0x80, 0x00, 0x00, 0x00});  // lea rdx, [rsp+0x80]: the saved r9
    } else {
        // rdi stays as it is; the routine's third and fourth arguments become the handler's second
        // and third. rdx must be copied first, as the next move overwrites it.
        w.bytes({0x48, 0x89, 0xD6, 0x48, 0x89, 0xCA});  // mov rsi, rdx; mov rdx, rcx
    }
    w.mov_rax(handler);
    // Calls through rax, which needs no relative range and whose own value is already saved.
    w.bytes({0xFF, 0xD0});
    for (unsigned char i = 0; i < 8; ++i)  // vmovdqu xmm_i, [rsp + 16i]
        w.bytes({0xC5, 0xFA, 0x6F, static_cast<unsigned char>(0x44 | i << 3), 0x24, static_cast<unsigned char>(16 * i)});
    w.bytes({0x48, 0x81, 0xC4, 0x80, 0x00, 0x00, 0x00});              // add rsp, 128
    w.bytes({0x41, 0x59, 0x41, 0x58, 0x59, 0x5A, 0x5E, 0x5F, 0x58});  // pop r9, r8, rcx, rdx, rsi, rdi, rax
    // Runs the instructions the jump has replaced, then enters the routine behind them. With span
    // 6 the routine continues at its byte 6.
    w.copy(code, span);
    w.jump_absolute(routine + span);
    return w.size();
}

void install_prompts(const boot_segment* segments, uint64_t count, uint64_t image_size) {
    const hook_context c{segments, count, image_size};
    bool found = hook_span_in_segment(c, zeltor_prompt_code[0].offset, zeltor_prompt_code[0].length);
    // The length is tested first, so the subtraction cannot wrap, and both tests come before the
    // compare, so no byte outside the image is read.
    for (const prompt_code_row& row : zeltor_prompt_code)
        found = found && row.length <= image_size && row.offset <= image_size - row.length &&
                std::memcmp(image + row.offset, row.bytes, row.length) == 0;
    for (const prompt_hook& h : prompt_hooks)
        found = found && hook_span_in_segment(c, zeltor_prompt_code[h.row].offset, h.span);
    // All or nothing: up to here no byte has been written, so an image that differs in any row
    // runs on unchanged.
    if (!found) {
        std::printf("Button prompts: PC icons unavailable (code not found in this eboot.bin)\n");
        return;
    }
    unsigned char* page = hook_page();
    for (const prompt_hook& h : prompt_hooks) {
        const prompt_code_row& row = zeltor_prompt_code[h.row];
        zeltor_prompt_build_stub(page + 0x100 * h.row, h.handler, reinterpret_cast<uintptr_t>(image) + row.offset,
                                 row.bytes, h.span, h.text);
    }
    // The stubs are finished and published before the first site is redirected, because another
    // thread may run a routine as soon as its jump is in place.
    hook_publish(page);
    for (const prompt_hook& h : prompt_hooks) {
        unsigned char* site = image + zeltor_prompt_code[h.row].offset;
        const uintptr_t stub = reinterpret_cast<uintptr_t>(page + 0x100 * h.row);
        int32_t rel;
        // The displacement counts from the end of the 5-byte jump: a site at 0x1000 and a stub at
        // 0x9000 give 0x9000 - 0x1005 = 0x7FFB.
        if (!hook_rel32(reinterpret_cast<uintptr_t>(site) + 5, stub, &rel)) {
            std::printf("Button prompts: PC icons unavailable (hook outside relative-jump range)\n");
            return;
        }
        hook_write_jump(site, h.span, stub);
    }
    std::printf("Button prompts: PC icons ready (%u icon lookups, UI quad draw at image+0x%x, rich-text images at "
                "image+0x%x, texture widgets at image+0x%x)\n",
                4u, zeltor_prompt_code[0].offset, zeltor_prompt_code[5].offset, zeltor_prompt_code[6].offset);
}

void prompt_hooks_set_input(int (*prompts_pc)(), int (*binding)(int, char*, size_t)) {
    // Null brings back the runtime's own source. These are plain pointers, so they must not change
    // while a hook runs on another thread.
    prompts_pc_source = prompts_pc ? prompts_pc : runtime_pad_prompts_pc;
    binding_source = binding ? binding : runtime_pad_prompt_binding;
}

void prompt_hooks_reset() {
    // The flag and the states are cleared before the data they guard. Nothing here waits for a
    // running hook, so none may be active. The redirected routines stay redirected and start again
    // with empty slots.
    prompt_any_ready.store(0);
    for (int i = 0; i < 4; ++i) {
        prompt_states[i].store(0);
        prompt_sources[i].store(0);
        reset_atlas(prompt_atlases[i]);
        prompt_menu_states[i].store(0);
        prompt_menu_maps[i].store(0);
        reset_menu(prompt_menus[i]);
    }
    for (auto& k : prompt_diag_seen) k.store(0);
    prompt_draws.store(0), prompt_sheet_draws.store(0), prompt_text_images.store(0), prompt_widget_draws.store(0);
}
