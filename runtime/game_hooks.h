// The game-specific hooks, each installed after a signature search in the loaded code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/boot_file.h"
#include "runtime/code_hooks.h"

// 1 once the GPU layer is up; the hooks that need it are installed only then.
extern int gpu_enabled;

void install_orb_multiplier(const boot_segment* segments, uint64_t count, uint64_t image_size);
void install_cheats(const boot_segment* segments, uint64_t count, uint64_t image_size);
void install_actor_watch(const boot_segment* segments, uint64_t count, uint64_t image_size);
void install_stat_multipliers(const boot_segment* segments, uint64_t count, uint64_t image_size);
void install_mouse_look(const boot_segment* segments, uint64_t count, uint64_t image_size);
void install_fov(const boot_segment* segments, uint64_t count, uint64_t image_size);
void install_post_effects(const boot_segment* segments, uint64_t count, uint64_t image_size);
void install_scene_resolution(const boot_segment* segments, uint64_t count, uint64_t image_size);
void install_prompts(const boot_segment* segments, uint64_t count, uint64_t image_size);

// ---- The game's code as the hooks know it (shared with the tests that build synthetic images) ----

extern const hook_signature zeltor_orb_setter_site;
extern const hook_signature zeltor_orb_call_sites[3];

// One rewritten instruction of a cheat: the bytes expected at the site and the code run instead while it is on.
struct cheat_hook {
    uint32_t tag;
    uint32_t cheat;
    uint32_t span;
    uint32_t code_length;
    unsigned char expected[9];
    unsigned char code[47];
    hook_signature site;
};
extern const cheat_hook zeltor_cheat_hooks[8];
extern const char* const zeltor_cheat_names[7];

extern const hook_signature zeltor_actor_site;
extern const unsigned char zeltor_actor_original[7];
extern const hook_signature zeltor_damage_site;
extern const unsigned char zeltor_damage_original[10];
extern const hook_signature zeltor_orb_pickup_site;
extern const unsigned char zeltor_orb_pickup_original[9];

extern const hook_signature zeltor_mouse_site;
extern const unsigned char zeltor_mouse_original[10];
extern const hook_signature zeltor_mouse_limits_site;
extern const unsigned char zeltor_mouse_limits_original[10];
extern const hook_signature zeltor_fov_site;
struct postfx_row {
    const char* name;
    uint32_t bit;
    hook_signature site;
};
extern const postfx_row zeltor_postfx[4];
extern const hook_signature zeltor_shake_site;
extern const unsigned char zeltor_shake_original[8];
struct scene_size_row {
    const char* name;
    hook_signature site;
    uint32_t order;  // 0: width into eax, height into ecx; 1: the reverse
};
extern const scene_size_row zeltor_scene_size_sites[4];
extern const hook_signature zeltor_scene_rect_site;

// ---- Stub templates (exposed for the tests that run them) ----

// Each writes its stub at `memory` (which is where it will run) and returns its length.
size_t zeltor_orb_build_stub(unsigned char* memory, uintptr_t setter, uintptr_t gain);
size_t zeltor_cheat_build_stub(unsigned char* memory, const cheat_hook& row, const uint8_t* flag, uintptr_t resume);
size_t zeltor_actor_build_stub(unsigned char* memory, uintptr_t resume);
size_t zeltor_damage_build_stub(unsigned char* memory, uintptr_t resume);
size_t zeltor_orb_pickup_build_stub(unsigned char* memory, uintptr_t resume);
size_t zeltor_mouse_build_stub(unsigned char* memory, uintptr_t resume, uintptr_t adjust);
size_t zeltor_mouse_limits_build_stub(unsigned char* memory, uintptr_t resume, uintptr_t limits);
size_t zeltor_shake_build_stub(unsigned char* memory, const int32_t* cell, uintptr_t site);
// 121, or 0 when one of its two jumps back to the site would not fit 32 bits.
size_t zeltor_scene_rect_build_stub(unsigned char* memory, uintptr_t runs_at, uintptr_t site, uint32_t width,
                                    uint32_t height);

// The scene size ZELTOR_RENDER_RES asks for: 1 accepted, 0 unset or not "%ux%u" (nothing printed), -1 outside the
// sizes below 1920x1080.
int zeltor_render_res_parse(const char* text, uint32_t* width, uint32_t* height);
