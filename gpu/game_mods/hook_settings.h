// The cells that the game modifications' stubs read and report to: settings fields and actor slots reached by
// address, so that machine code can load them directly. The stubs read them at every execution, so the menu
// switches them live. Host routines called from stubs keep the System V convention.
#pragma once

#include <cstdint>

extern "C" {

// Two slots {actor address, health, maximum health, write counter} that the health-watch stub writes: slot 0 the
// player, slot 1 the actor damaged last.
struct zeltor_actor_slot {
    uint64_t actor;
    float health;
    float maximum;
    uint32_t writes;
    uint8_t unused[12];
};
void zeltor_orbs_status(int on);
// The live flag (one byte, nonzero on) of cheat k (0 health .. 6 double jumps); null when k > 6.
uint8_t* zeltor_cheat_flag(uint32_t k);
// Marks cheat k installed (k <= 6).
void zeltor_cheat_status(uint32_t k);
zeltor_actor_slot* zeltor_actor_slots_address();
void zeltor_actor_status(int on);
// 0: the factor on damage the player deals; otherwise on damage taken.
float* zeltor_damage_multiplier(int which);
// 0 green, 1 blue, otherwise gold.
float* zeltor_orb_pickup_multiplier(int which);
void zeltor_stat_multipliers_status(int damage, int orbs);
// The red-orb count to store when the setter of `object` is asked to store `value`: gains scaled by the multiplier.
__attribute__((sysv_abi)) float zeltor_orbs_gain(void* object, float value);

}  // extern "C"
