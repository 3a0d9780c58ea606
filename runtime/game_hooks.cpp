// Temporary form until the game hooks are built: no signature is searched for, and each installer says so.
#include "runtime/game_hooks.h"

#include <cstdio>

int gpu_enabled = 0;

namespace {
void not_installed(const char* subject) {
    std::printf("%s signature not found; not installed\n", subject);
}
}  // namespace

void install_orb_multiplier(const boot_segment*, uint64_t, uint64_t) { not_installed("Red orbs:"); }
void install_cheats(const boot_segment*, uint64_t, uint64_t) { not_installed("Cheats:"); }
void install_actor_watch(const boot_segment*, uint64_t, uint64_t) { not_installed("Health display:"); }
void install_stat_multipliers(const boot_segment*, uint64_t, uint64_t) {
    std::printf("Multipliers: damage %s, green/blue/gold orbs %s\n", "not installed", "not installed");
}
void install_mouse_look(const boot_segment*, uint64_t, uint64_t) { not_installed("Mouse look:"); }
void install_fov(const boot_segment*, uint64_t, uint64_t) { not_installed("FOV:"); }
void install_post_effects(const boot_segment*, uint64_t, uint64_t) {
    not_installed("Effects:");
    not_installed("Camera shake:");
}
void install_scene_resolution(const boot_segment*, uint64_t, uint64_t) { not_installed("Scene resolution:"); }
void install_prompts(const boot_segment*, uint64_t, uint64_t) { not_installed("Button prompts:"); }
