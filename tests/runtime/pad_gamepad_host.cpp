// The zeltor program with an SDL virtual gamepad attached before start-up, in place of a real one. Each SDL update
// of the device steps it through a table of states, each held for four updates; the accelerometer gets one
// sample per update. After the table the device stays neutral.
#include <cstdint>

#include "runtime/startup.h"
#include "tests/runtime/pad_virtual_gamepad.h"
#include "tests/runtime/pad_table.h"

namespace {

pad_test::virtual_gamepad device;
uint64_t updates = 0;

void Update(void*) {
    const uint64_t step = updates++ / pad_test::updates_per_state;
    const pad_test::table_state& s =
        step < pad_test::table_size ? pad_test::table[step] : pad_test::table[pad_test::table_size - 1];
    for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT; ++b)
        SDL_SetJoystickVirtualButton(device.joystick, b, b == s.button || b == s.second_button);
    SDL_SetJoystickVirtualAxis(device.joystick, SDL_GAMEPAD_AXIS_LEFTX, s.left_x);
    SDL_SetJoystickVirtualAxis(device.joystick, SDL_GAMEPAD_AXIS_LEFTY, s.left_y);
    SDL_SetJoystickVirtualAxis(device.joystick, SDL_GAMEPAD_AXIS_RIGHTX, 0);
    SDL_SetJoystickVirtualAxis(device.joystick, SDL_GAMEPAD_AXIS_RIGHTY, 0);
    SDL_SetJoystickVirtualAxis(device.joystick, SDL_GAMEPAD_AXIS_LEFT_TRIGGER, -32768);
    SDL_SetJoystickVirtualAxis(device.joystick, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, s.right_trigger);
    SDL_SetJoystickVirtualTouchpad(device.joystick, 0, 0, s.finger, s.finger_x, s.finger_y, s.finger ? 1.0f : 0.0f);
    device.sensor(SDL_SENSOR_ACCEL, 0.0f, s.acceleration_y, 0.0f);
}

}  // namespace

int main(int argc, char** argv) {
    if (!device.attach(Update)) return 99;
    return runtime_main(argc, argv);
}
