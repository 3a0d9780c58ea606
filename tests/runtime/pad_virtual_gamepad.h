// An SDL virtual gamepad in the test's own process: every button and axis, one touchpad with two fingers, a
// gyroscope and an accelerometer. SDL 3.2.10 overruns a buffer when a second virtual sensor sample is queued
// before the next update, so callers send one sample per update.
#pragma once

#include <SDL3/SDL.h>

namespace pad_test {

// What the device was last asked for: rumble strengths and light-bar colour (with the number of colour requests).
inline Uint16 rumble_low = 0, rumble_high = 0;
inline Uint8 led[3] = {};
inline int led_requests = 0;

struct virtual_gamepad {
    SDL_JoystickID id = 0;
    SDL_Joystick* joystick = nullptr;

    // Attaches the device; `update` (may be null) runs inside every SDL update of the device.
    bool attach(void (*update)(void*) = nullptr, void* userdata = nullptr) {
        if (!SDL_InitSubSystem(SDL_INIT_GAMEPAD)) return false;
        static const SDL_VirtualJoystickTouchpadDesc touchpad = {2, {0, 0, 0}};
        static const SDL_VirtualJoystickSensorDesc sensors[2] = {{SDL_SENSOR_GYRO, 100.0f},
                                                                 {SDL_SENSOR_ACCEL, 100.0f}};
        SDL_VirtualJoystickDesc desc;
        SDL_INIT_INTERFACE(&desc);
        desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
        desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
        desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
        desc.ntouchpads = 1;
        desc.touchpads = &touchpad;
        desc.nsensors = 2;
        desc.sensors = sensors;
        desc.name = "Zeltor Test Pad";
        desc.userdata = userdata;
        desc.Update = update;
        desc.Rumble = [](void*, Uint16 low, Uint16 high) {
            rumble_low = low;
            rumble_high = high;
            return true;
        };
        desc.SetLED = [](void*, Uint8 r, Uint8 g, Uint8 b) {
            led[0] = r, led[1] = g, led[2] = b;
            ++led_requests;
            return true;
        };
        id = SDL_AttachVirtualJoystick(&desc);
        if (!id) return false;
        joystick = SDL_OpenJoystick(id);
        return joystick != nullptr;
    }

    void detach() {
        SDL_CloseJoystick(joystick);
        SDL_DetachVirtualJoystick(id);
        joystick = nullptr;
        id = 0;
    }

    void button(SDL_GamepadButton b, bool down) const { SDL_SetJoystickVirtualButton(joystick, b, down); }
    void axis(SDL_GamepadAxis a, Sint16 value) const { SDL_SetJoystickVirtualAxis(joystick, a, value); }
    void finger(int f, bool down, float x, float y) const {
        SDL_SetJoystickVirtualTouchpad(joystick, 0, f, down, x, y, down ? 1.0f : 0.0f);
    }
    void sensor(SDL_SensorType type, float x, float y, float z) const {
        const float data[3] = {x, y, z};
        SDL_SendJoystickVirtualSensorData(joystick, type, SDL_GetTicksNS(), data, 3);
    }
    // Neutral: no buttons, centred sticks, released triggers, no fingers.
    void neutral() const {
        for (int b = 0; b < SDL_GAMEPAD_BUTTON_COUNT; ++b) button(static_cast<SDL_GamepadButton>(b), false);
        for (int a = 0; a < 4; ++a) axis(static_cast<SDL_GamepadAxis>(a), 0);
        axis(SDL_GAMEPAD_AXIS_LEFT_TRIGGER, -32768);
        axis(SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, -32768);
        finger(0, false, 0, 0);
        finger(1, false, 0, 0);
    }
};

}  // namespace pad_test
