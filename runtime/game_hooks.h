// The game-specific hooks, each installed after a signature search in the loaded code.
#pragma once

#include <cstdint>

#include "runtime/boot_file.h"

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
