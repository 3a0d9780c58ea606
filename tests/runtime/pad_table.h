// The states the gamepad test host steps its virtual gamepad through, and what a guest's pad read makes of each.
#pragma once

#include <cstddef>
#include <cstdint>

#include <SDL3/SDL.h>

namespace pad_test {

constexpr uint64_t updates_per_state = 4;

struct table_state {
    int button, second_button;  // SDL gamepad buttons held (-1 none)
    Sint16 left_x, left_y, right_trigger;
    bool finger;
    float finger_x, finger_y;
    float acceleration_y;  // m/s²
    const char* line;      // the guest's line for it
};

inline const table_state table[] = {
    {SDL_GAMEPAD_BUTTON_SOUTH, -1, -32768, 0, -32768, false, 0, 0, 9.80665f,
     "pad: buttons=0x0000000000004000 lx=0 ly=128 rx=128 ry=128 l2=0 r2=0 touches=0 x=0 y=0 ay=1000"},
    {SDL_GAMEPAD_BUTTON_EAST, SDL_GAMEPAD_BUTTON_DPAD_UP, 0, 32767, 32767, false, 0, 0, 9.80665f,
     "pad: buttons=0x0000000000002210 lx=128 ly=255 rx=128 ry=128 l2=0 r2=255 touches=0 x=0 y=0 ay=1000"},
    {SDL_GAMEPAD_BUTTON_NORTH, SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, 0, 0, -32768, true, 0.5f, 0.5f, 19.6133f,
     "pad: buttons=0x0000000000001400 lx=128 ly=128 rx=128 ry=128 l2=0 r2=0 touches=1 x=960 y=471 ay=2000"},
    {SDL_GAMEPAD_BUTTON_START, -1, 0, 0, -32768, false, 0, 0, 4.903325f,
     "pad: buttons=0x0000000000000008 lx=128 ly=128 rx=128 ry=128 l2=0 r2=0 touches=0 x=0 y=0 ay=500"},
    {-1, -1, 0, 0, -32768, false, 0, 0, 9.80665f,
     "pad: buttons=0x0000000000000000 lx=128 ly=128 rx=128 ry=128 l2=0 r2=0 touches=0 x=0 y=0 ay=1000"},
};
constexpr size_t table_size = sizeof table / sizeof table[0];

}  // namespace pad_test
