/*
 * Gives stub code raw addresses of the atomic settings fields and of a two-slot table, and keeps
 * in the same settings object which hooks are installed. The address functions are for setup:
 * afterwards a load through the pointer sees the current value without a call. The exception is
 * zeltor_orbs_gain, which does its arithmetic here and combines the live multiplier with the
 * installed-cheat mask that zeltor_cheat_status builds up.
 */
#include "gpu/game_mods/hook_settings.h"

#include <cmath>
#include <cstring>

#include "gpu/shim/zeltor_settings.h"

static_assert(sizeof(std::atomic<bool>) == 1 && sizeof(std::atomic<float>) == 4 && sizeof(std::atomic<uint32_t>) == 4,
              "the stubs load these fields as plain bytes and words");
static_assert(sizeof(zeltor_actor_slot) == 32, "the actor stub writes 32-byte slots");

namespace {
zeltor_actor_slot zeltor_actor_slots[2];

// Valid only while the atomic has the size of a bare float, which the first assertion above
// checks.
float* plain(std::atomic<float>& field) {
    return reinterpret_cast<float*>(&field);
}
}  // namespace

extern "C" {

void zeltor_orbs_status(int on) {
    ZeltorSettings::Get().orbs_hooked.store(on != 0);
}

uint8_t* zeltor_cheat_flag(uint32_t k) {
    auto& cheats = ZeltorSettings::Get().cheats;
    return k < cheats.size() ? reinterpret_cast<uint8_t*>(&cheats[k]) : nullptr;
}

void zeltor_cheat_status(uint32_t k) {
    // The bound also keeps the shift within the mask, and fetch_or preserves the bits of cheats
    // marked earlier. Cheat 4 sets 16, the bit zeltor_orbs_gain tests.
    if (k < ZeltorSettings::Get().cheats.size()) ZeltorSettings::Get().cheats_hooked.fetch_or(1u << k);
}

zeltor_actor_slot* zeltor_actor_slots_address() {
    return zeltor_actor_slots;
}

void zeltor_actor_status(int on) {
    ZeltorSettings::Get().enemy_health_hooked.store(on != 0);
}

float* zeltor_damage_multiplier(int which) {
    auto& v = ZeltorSettings::Get();
    return plain(which == 0 ? v.damage_dealt : v.damage_taken);
}

float* zeltor_orb_pickup_multiplier(int which) {
    auto& v = ZeltorSettings::Get();
    return plain(which == 0 ? v.green_orb_multiplier : which == 1 ? v.blue_orb_multiplier : v.gold_orb_multiplier);
}

void zeltor_stat_multipliers_status(int damage, int orbs) {
    auto& v = ZeltorSettings::Get();
    v.damage_hooked.store(damage != 0);
    v.pickup_hooked.store(orbs != 0);
}

__attribute__((sysv_abi)) float zeltor_orbs_gain(void* object, float value) {
    auto& v = ZeltorSettings::Get();
    float old;
    std::memcpy(&old, static_cast<const unsigned char*>(object) + 0x1e8, sizeof old);
    // The max-orbs cheat stores its own maximum; scaling on top of it would only fight it.
    if ((v.cheats_hooked.load() & (1u << 4)) && v.cheats[4].load()) return value;
    const float m = v.red_orb_multiplier.load();
    // Spending, unchanged counts and non-finite values pass through, so only gains are scaled.
    if (!std::isfinite(old) || !std::isfinite(value) || old >= value) return value;
    // A non-finite multiplier counts as 1; others are held to 0.1 to 100. With 100 stored, 110
    // requested and a multiplier of 2, the result is 100 + 10 * 2 = 120.
    const double k = std::isfinite(m) ? std::fmin(std::fmax(static_cast<double>(m), 0.1), 100.0) : 1.0;
    return static_cast<float>(static_cast<double>(old) + (static_cast<double>(value) - old) * k);
}

}  // extern "C"
