// PC button prompts: keyboard/mouse copies of the game's icon atlases and menu button sheets, with a key cap painted
// over every console button the player has bound, and the hooks that point the game's UI draws at the copies.
// The hooks sit at fixed offsets of one game build, verified byte by byte before anything is changed; all reads of
// the game's UI structures are fault-tolerant.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct prompt_rect {
    int32_t x0, y0, x1, y1;  // x1 and y1 exclusive
};

// ---- Key caps ----

extern const uint8_t zeltor_prompt_letters[36][7];

// Paints into the cell `rect` of an RGBA buffer (`pitch` pixels a row, `rows` rows) a key cap labelled `label`
// (kind 1) or a mouse with its left (2) or right (3) button lit. 1 when painted; 0, painting nothing, for a bad
// cell (outside the buffer, under 20 pixels either way), kind 0 or above 3, or a key label empty or over 8 characters.
int zeltor_prompt_art(uint32_t* pixels, uint32_t pitch, uint32_t rows, prompt_rect rect, uint32_t kind,
                      const char* label);

// ---- The game's code and records as the hooks know them ----

struct prompt_code_row {
    uint32_t offset;
    uint32_t length;
    unsigned char bytes[28];
};
extern const prompt_code_row zeltor_prompt_code[12];
constexpr uint64_t prompt_atlas_class_offset = 0x14E0420;

struct glyph_quad {
    struct corner {
        float u, v;
        uint8_t unused[8];
    } corners[4];
};
struct draw_material {
    uint64_t words[9];
};
struct image_copy {
    uint64_t words[4];  // the game image object's first 24 bytes, then the texture word
};

struct prompt_atlas {
    uint64_t game_texture;
    draw_material material;
    glyph_quad glyphs[27];
    uint32_t glyph_count;
    std::atomic<uint64_t> redirected[8];
    draw_material copies[8];
    uint32_t key_mask;
    image_copy image;
    uint32_t lazy;
    std::atomic<uint32_t> copy_ready[8];
};

struct prompt_menu {
    prompt_atlas sheets[4];
    uint32_t sheet_count;
    uint32_t button_count;
    uint64_t items[64];
    uint8_t sheet_index[64];
    prompt_rect rects[64];
    char other_images[256];
    char buttons_text[768];
};

enum : uint32_t { prompt_free = 0, prompt_building = 1, prompt_ready = 2, prompt_rejected = 3 };

extern std::atomic<uint32_t> prompt_any_ready;
extern std::atomic<uint32_t> prompt_states[4];
extern std::atomic<uint64_t> prompt_sources[4];
extern prompt_atlas prompt_atlases[4];
extern std::atomic<uint32_t> prompt_menu_states[4];
extern std::atomic<uint64_t> prompt_menu_maps[4];
extern prompt_menu prompt_menus[4];

// ---- Routines ----

// 1 when all `size` bytes at `address` were read; 0 (nothing faults) otherwise.
int prompt_read(uint64_t address, void* buffer, size_t size);
// A game texture object holding the pixels, made by the game's own routines; null on failure.
uint64_t prompt_create(const uint32_t* pixels, uint32_t width, uint32_t height);
// 1 when the draw now uses (or keeps using) the record's copy.
int zeltor_prompt_swap(prompt_atlas* record, uint64_t draw, uint64_t size, uint64_t corners);
// The image copy of the recorded button drawn from `texture` at `rect`, or null.
image_copy* zeltor_prompt_menu_image(prompt_menu* menu, uint64_t texture, const prompt_rect& rect);

// The console button a menu legend entry's name stands for (its first token that names one), or -1.
int prompt_legend_button(const char* name, size_t length);

// The handlers the stubs call before the hooked routines run.
extern "C" {
__attribute__((sysv_abi)) void prompt_draw(uint64_t draw, uint64_t size, uint64_t corners);
__attribute__((sysv_abi)) void prompt_lookup(uint64_t icon_set);
__attribute__((sysv_abi)) void prompt_text_image(uint64_t rich_text, uint64_t* image, uint64_t* rect);
__attribute__((sysv_abi)) void prompt_texture_widget(uint64_t widget);
}

// The stub calling `handler` before the routine at `routine`, whose first `span` bytes it runs itself; `text` makes
// the handler's second and third arguments the addresses of the saved fifth and sixth arguments.
size_t zeltor_prompt_build_stub(unsigned char* memory, uintptr_t handler, uintptr_t routine, const unsigned char* code,
                                size_t span, bool text);

// Test seams: where the prompt style and key names come from (the pad module by default), and a return to the
// state before any atlas or menu was seen.
void prompt_hooks_set_input(int (*prompts_pc)(), int (*binding)(int, char*, size_t));
void prompt_hooks_reset();
