// The pad module: the console's pad library over the first SDL gamepad and the window's keyboard and mouse.
#include "runtime/pad.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <SDL3/SDL.h>
#include <sys/stat.h>

#include "gpu/shim/zeltorgpu.h"
#include "runtime/module_resolvers.h"
#include "runtime/resolve.h"
#include "runtime/runtime_core.h"

// Answers the console's pad calls by filling one record per read. read_one starts from a neutral
// pad, lays the gamepad over it, then the keyboard and mouse, then a replay and the command file's
// input, and last turns touchpad-half bits into timed touches. The game must call pad_init, then
// pad_open, and pass the handle 1 to the other calls. These calls share one state object under one
// mutex. Prompts and mouse-look hooks run beside them without that mutex, reading atomics and
// button maps that are loaded once.
const ps_name ps_names[18] = {
    {"cross", pad_cross},       {"circle", pad_circle},   {"square", pad_square},
    {"triangle", pad_triangle}, {"l1", pad_l1},           {"r1", pad_r1},
    {"l2", pad_l2},             {"r2", pad_r2},           {"l3", pad_l3},
    {"r3", pad_r3},             {"options", pad_options}, {"touchpad", pad_half_left},
    {"touchpad_left", pad_half_left}, {"touchpad_right", pad_half_right}, {"up", pad_up},
    {"down", pad_down},         {"left", pad_left},       {"right", pad_right},
};

namespace {

// The codes have their top bit set, so they are written as unsigned literals and cast; the game
// sees them as negative results.
constexpr int32_t error_invalid_arg = static_cast<int32_t>(0x80920001);
constexpr int32_t error_invalid_handle = static_cast<int32_t>(0x80920003);
constexpr int32_t error_already_opened = static_cast<int32_t>(0x80920004);
constexpr int32_t error_not_initialized = static_cast<int32_t>(0x80920005);

// Microseconds from the monotonic clock, so a change of the wall clock can't disturb the press,
// replay and filter intervals measured with it.
uint64_t monotonic_us() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

// Filled by position, so the order must follow the members of pad_host. The time, overlay,
// settings, keyboard and mouse queries of a read go through this table, which runtime_pad_host
// lets a caller change.
pad_host host = {
    monotonic_us,          zeltorgpu_overlay_captures_input, zeltorgpu_quick_menu_open, zeltorgpu_input_settings,
    zeltorgpu_keyboard_state, zeltorgpu_window_pointer,      zeltorgpu_mouse_configure, zeltorgpu_mouse_sample,
};

// ---- Maps ----

void append(pad_map_table& table, int32_t source, uint32_t bits) {
    // An entry that finds the table full is dropped without a message, so callers that need
    // several entries together check the room first.
    if (table.count < pad_map_capacity) table.entries[table.count++] = {source, bits};
}

// Leading spaces and tabs, trailing spaces, tabs, carriage returns and line feeds.
std::string trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && std::strchr(" \t\r\n", text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// The cast to unsigned char matters because std::tolower is undefined for negative char values.
bool equal_ignoring_case(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    // At least one string has ended here, so the two are equal only if both have: "l1" against
    // "l10" compares '\0' with '0' and fails.
    return *a == *b;
}

struct mouse_name {
    const char* name;
    int32_t code;
};
constexpr mouse_name mouse_names[] = {
    {"Mouse Left", source_mouse_left}, {"Mouse Right", source_mouse_right}, {"Mouse Middle", source_mouse_middle},
    {"Mouse 4", source_mouse_4},       {"Mouse 5", source_mouse_5},         {"Wheel Up", source_wheel_up},
    {"Wheel Down", source_wheel_down},
};

// Turns a name from a map list into a source code. Mouse names are tried before SDL's key names,
// and both kinds share one number space that key_source_active separates again. An unknown name
// gives -1 for a gamepad button but 0 for a key, which is why apply_button_map has two validity
// tests.
int32_t source_code(const std::string& name, int kind) {
    if (kind == map_gamepad) return SDL_GetGamepadButtonFromString(name.c_str());
    for (const mouse_name& mouse : mouse_names)
        if (equal_ignoring_case(mouse.name, name.c_str())) return mouse.code;
    return SDL_GetScancodeFromName(name.c_str());
}

// ---- Mouse-look configuration ----

float positive_number(const char* variable, float fallback) {
    const char* value = zeltorgpu_switch(variable);
    if (!value || !*value) return fallback;
    char* end = nullptr;
    const float number = std::strtof(value, &end);
    // Trailing text is accepted, so "2400px" gives 2400. Text without a leading number, zero,
    // negatives and NaN give the fallback, so callers may divide by the result.
    return end != value && number > 0.0f ? number : fallback;
}

// How mouse speed becomes stick deflection: full_speed is the speed that reaches full deflection,
// dead the smallest deflection given to a moving mouse, and curve the exponent between them.
struct mouse_config {
    bool on = false;
    float dead = 0.16f;
    float full_speed = 2400.0f;
    float curve = 0.65f;
};

// ---- Module state ----

struct replay_sample {
    // Milliseconds since the recording began.
    uint32_t time;
    uint32_t buttons;
    // Left x, left y, right x, right y, the order in which record_step writes them and load_replay
    // reads them.
    uint8_t sticks[4];
    uint8_t l2, r2;
};

// Everything that lasts from one read to the next. It is guarded by the module mutex, and its
// initialisers are also the values that runtime_pad_reset returns to.
struct pad_state {
    bool initialized = false;
    bool opened = false;
    SDL_Gamepad* gamepad = nullptr;
    int sdl_state = 0;  // 0 not tried, 1 ready, 2 failed
    // Counts the gamepads opened so far, reconnections included. Records report at least 1, even
    // with a keyboard alone.
    uint8_t connected_count = 0;
    bool light_set = false;
    uint8_t light[3] = {};
    bool gyro = false, accel = false;
    bool sensors_on = true;
    bool reset_orientation = true;
    float quat[4] = {0, 0, 0, 1};
    uint64_t step_us = 0;
    ZeltorInputSettings input{};
    // A back_start of 0 means Back is up. After a short press, back_pulse_until is the time up to
    // which its bits are still reported.
    uint64_t back_start = 0, back_pulse_until = 0;
    // Set once the current Back press has opened the menu or overlapped the overlay, so that its
    // release sends no pulse.
    bool back_consumed = false;
    bool hold_after_capture = false;
    // -1 for no click under way, 0 for the left half, 1 for the right half.
    int click_side = -1;
    // A click_release of 0 means the button is still held.
    uint64_t click_start = 0, click_release = 0;
    bool mouse_touch_down = false;
    uint8_t touch_counter = 0;
    // Index 0 is wheel up and index 1 wheel down; each holds the time when that direction stops
    // counting as pressed.
    uint64_t wheel_expiry[2] = {};
    int motion_allowed = 0;  // 0 not read, 1 allowed, 2 refused
    size_t reads = 0;
    // Recording.
    bool record_path_read = false;
    std::string record_path;
    FILE* record = nullptr;
    uint64_t record_start = 0;
    bool f9_down = false;
    replay_sample last_written{};
    // Command file.
    bool command_path_read = false;
    std::string command_path;
    uint64_t command_poll = 0;
    bool command_seen = false;
    timespec command_mtime{};
    off_t command_size = 0;
    uint32_t injected_buttons = 0;
    // -1 leaves the axis alone; 0 to 255 replaces it.
    int injected_sticks[4] = {-1, -1, -1, -1};
    // Replay.
    int replay_state = 0;  // 0 idle, 1 playing, 2 finished
    // 0 asks the next replay_step to start from the first sample.
    uint64_t replay_start = 0;
    bool replay_loaded = false;
    std::vector<replay_sample> samples;
    size_t replay_next = 0;
    // Mouse look: the stick filter and the time of the previous step.
    float mouse_vx = 0, mouse_vy = 0;
    uint64_t mouse_last_us = 0;
    // 0 until mouse_step reads the smoothing time from its switch.
    float direct_smooth = 0;
};

// Not recursive. The guest calls take it and the helpers below expect it held, so a helper or host
// callback that entered a guest call again would deadlock.
std::mutex lock;
pad_state state;

// Read without the module mutex (by the prompts and the game hooks' adjusters), so kept in atomics.
std::atomic<int> prompt_device{0};  // 0 none yet, 1 keyboard and mouse, 2 gamepad
std::atomic<bool> gamepad_open{false};
std::atomic<float> mouse_sens{1.0f};
std::atomic<float> mouse_turn_boost{1.0f};
std::atomic<uint32_t> prompt_style{0};
std::atomic<bool> mouse_direct{false};
// Filtered mouse speed in counts per second, written by each mouse step and read by
// zeltor_mouse_look_adjust.
std::atomic<float> mouse_raw_vx{0.0f}, mouse_raw_vy{0.0f};
std::atomic<uint64_t> mouse_moved_us{0};
// 0 means the factor hasn't been read from its switch yet.
std::atomic<float> direct_x{0.0f}, direct_y{0.0f}, direct_accel{0.0f};

// The maps, written once under maps_mutex and read freely afterwards.
std::mutex maps_mutex;
// Set last, with release order; a reader that sees it true with acquire order also sees the
// finished maps and mouse settings.
std::atomic<bool> maps_loaded{false};
pad_map_table pad_map;
pad_map_table key_map;
mouse_config mouse;

// The settings the lock-free readers use. The map loading publishes them too, and may run on a prompt's thread
// without the module mutex, so the full record is written only by the read.
void publish_settings(const ZeltorInputSettings& settings) {
    mouse_sens.store(settings.mouse_sens);
    mouse_turn_boost.store(settings.mouse_turn_boost);
    prompt_style.store(settings.prompt_style);
}

// With the module mutex held.
void refresh_settings() {
    // Filled into a local first, so the state and the atomics get the same snapshot.
    ZeltorInputSettings settings{};
    host.input_settings(&settings);
    state.input = settings;
    publish_settings(settings);
}

// ---- Gamepad discovery ----

void apply_light() {
    // Does nothing until the game has set a colour, which leaves the gamepad's own light alone.
    if (state.gamepad && state.light_set)
        SDL_SetGamepadLED(state.gamepad, state.light[0], state.light[1], state.light[2]);
}

SDL_Gamepad* current_gamepad();

// Keeps the game's light-bar colour (red, green, blue) and shows it on the gamepad.
void set_light(const uint8_t* colour) {
    std::memcpy(state.light, colour, 3);
    state.light_set = true;
    current_gamepad();
    apply_light();
}

// Returns the open gamepad, or opens the first one SDL lists, or null. It runs on every read,
// which is how plugging and unplugging are noticed. The caller holds the module mutex.
SDL_Gamepad* current_gamepad() {
    if (state.sdl_state == 0) {
        // Takes no further reference when the subsystem is already up. A failure is remembered as
        // 2 and not tried again until the process ends, because runtime_pad_reset keeps sdl_state.
        const bool ready = SDL_WasInit(SDL_INIT_GAMEPAD) || SDL_InitSubSystem(SDL_INIT_GAMEPAD);
        state.sdl_state = ready ? 1 : 2;
    }
    if (state.sdl_state != 1) return nullptr;
    if (state.gamepad) {
        if (SDL_GamepadConnected(state.gamepad)) return state.gamepad;
        // The unplugged gamepad must be closed before its pointer is replaced. The search below
        // then runs in the same call, so another attached gamepad takes over at once.
        SDL_CloseGamepad(state.gamepad);
        state.gamepad = nullptr;
        gamepad_open.store(false);
    }
    int count = 0;
    SDL_JoystickID* ids = SDL_GetGamepads(&count);
    if (ids && count > 0) state.gamepad = SDL_OpenGamepad(ids[0]);
    SDL_free(ids);
    if (!state.gamepad) return nullptr;
    ++state.connected_count;
    // A sensor counts as present only if the gamepad has it and SDL could switch it on, so
    // read_one needs no further check.
    state.gyro = SDL_GamepadHasSensor(state.gamepad, SDL_SENSOR_GYRO) &&
                 SDL_SetGamepadSensorEnabled(state.gamepad, SDL_SENSOR_GYRO, true);
    state.accel = SDL_GamepadHasSensor(state.gamepad, SDL_SENSOR_ACCEL) &&
                  SDL_SetGamepadSensorEnabled(state.gamepad, SDL_SENSOR_ACCEL, true);
    // The orientation gathered with the previous gamepad says nothing about this one.
    state.reset_orientation = true;
    const char* name = SDL_GetGamepadName(state.gamepad);
    std::printf("Runtime: gamepad connected: %s%s%s\n", name ? name : "unknown", state.gyro ? ", gyro" : "",
                state.accel ? ", accelerometer" : "");
    apply_light();
    gamepad_open.store(true);
    return state.gamepad;
}

// ---- Pieces of a read ----

uint16_t touch_coordinate(float f, uint16_t top) {
    if (f <= 0.0f) return 0;
    if (f >= 1.0f) return top;
    return static_cast<uint16_t>(f * top + 0.5f);
}

void add_touch(pad_data& record, float fx, float fy, uint8_t id) {
    // Takes the next slot without a bounds check; callers make sure touch_count is below 2.
    pad_touch& touch = record.touches[record.touch_count++];
    touch.x = touch_coordinate(fx, 1919);
    touch.y = touch_coordinate(fy, 942);
    touch.id = id;
}

uint8_t stick_byte(int32_t v) {
    // Takes the high byte of the signed 16-bit axis and moves its centre to 128: -32768 gives 0,
    // -1 gives 127, 0 gives 128 and 32767 gives 255. The narrowing cast drops the carry.
    return static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) + 128);
}

void stick_axes(SDL_Gamepad* gamepad, SDL_GamepadAxis x_axis, SDL_GamepadAxis y_axis, uint8_t* x_out,
                uint8_t* y_out) {
    int32_t x = SDL_GetGamepadAxis(gamepad, x_axis);
    int32_t y = SDL_GetGamepadAxis(gamepad, y_axis);
    // Limited to 0..0.3, which also keeps the divisor 1 - dz well above zero.
    const float dz = std::min(std::max(state.input.pad_dead_zone, 0.0f), 0.3f);
    if (dz > 0.0f) {
        const float fx = x / 32767.0f, fy = y / 32767.0f;
        const float m = std::sqrt(fx * fx + fy * fy);
        // The dead zone is radial, and what lies beyond it is stretched to begin at 0 again, so
        // there is no jump at its edge. With dz 0.1 and x at 16384 (m about 0.5), the result is
        // 0.4 / 0.9 = 0.44, which becomes byte 184 instead of 192. A centred stick takes the first
        // branch and so never divides by m = 0.
        float scale = m <= dz ? 0.0f : (m - dz) / (1.0f - dz) / m;
        // A diagonal can be longer than 1; it is shortened to the unit circle with its direction
        // kept.
        if (m * scale > 1.0f) scale = 1.0f / m;
        x = static_cast<int32_t>(std::clamp(fx * scale * 32767.0f, -32768.0f, 32767.0f));
        y = static_cast<int32_t>(std::clamp(fy * scale * 32767.0f, -32768.0f, 32767.0f));
    }
    *x_out = stick_byte(x);
    *y_out = stick_byte(y);
}

// Adds one read's gyro rates to the orientation quaternion (x, y, z, w). The first read after a
// reset only sets the identity and the start time, since there is no earlier time to measure from.
void integrate_orientation(const pad_data& record) {
    if (state.reset_orientation) {
        state.quat[0] = state.quat[1] = state.quat[2] = 0.0f;
        state.quat[3] = 1.0f;
        state.step_us = record.timestamp;
        state.reset_orientation = false;
        return;
    }
    // The signed difference lets a clock that went backwards show as a negative step, which is
    // skipped below.
    float dt = (static_cast<int64_t>(record.timestamp - state.step_us)) / 1e6f;
    state.step_us = record.timestamp;
    if (dt <= 0.0f) return;
    // After a long gap between reads the current rate can't stand for the whole gap, so at most 50
    // ms is integrated.
    dt = std::min(dt, 0.05f);
    const float wx = record.angular_velocity[0], wy = record.angular_velocity[1], wz = record.angular_velocity[2];
    float* q = state.quat;
    // Quaternion product of the orientation and the rates. All four terms are computed before q
    // changes, because each one needs the old components.
    const float x = q[3] * wx + q[1] * wz - q[2] * wy;
    const float y = q[3] * wy + q[2] * wx - q[0] * wz;
    const float z = q[3] * wz + q[0] * wy - q[1] * wx;
    const float w = -(q[0] * wx + q[1] * wy + q[2] * wz);
    q[0] += 0.5f * dt * x;
    q[1] += 0.5f * dt * y;
    q[2] += 0.5f * dt * z;
    q[3] += 0.5f * dt * w;
    // The Euler step makes the quaternion slightly longer, so it is scaled back to length 1 each
    // time.
    const float length2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    if (length2 > 0.0f) {
        const float length = std::sqrt(length2);
        for (int i = 0; i < 4; ++i) q[i] /= length;
    }
}

// Bits the gamepad map binds to SDL's Back button.
uint32_t back_bits() {
    uint32_t bits = 0;
    for (size_t i = 0; i < pad_map.count; ++i)
        if (pad_map.entries[i].source == SDL_GAMEPAD_BUTTON_BACK) bits |= pad_map.entries[i].bits;
    return bits;
}

// Lays the gamepad's buttons, sticks, triggers and touchpad over the neutral record. With the
// quick menu enabled, Back has two uses: held for a second it opens the menu, and released earlier
// it acts as its mapped button.
void read_gamepad(SDL_Gamepad* gamepad, pad_data& record, uint64_t now) {
    const bool quick_menu = state.input.quick_menu != 0;
    const bool back_down = SDL_GetGamepadButton(gamepad, SDL_GAMEPAD_BUTTON_BACK);
    uint32_t pulse = 0;
    if (quick_menu) {
        if (back_down) {
            if (!state.back_start) state.back_start = now;
            if (now - state.back_start >= 1000000 && !state.back_consumed) {
                state.back_consumed = true;
                host.quick_menu_open();
            }
        } else if (state.back_start) {
            // The press can be told from a hold only when it ends, so its bits are sent afterwards
            // for 120 ms: Back down at 0 and up at 200 ms reports them until 320 ms.
            if (!state.back_consumed) state.back_pulse_until = now + 120000;
            state.back_start = 0;
            state.back_consumed = false;
        }
        if (now < state.back_pulse_until) pulse = back_bits();
    } else {
        state.back_start = 0;
        state.back_consumed = false;
    }

    uint32_t buttons = 0;
    for (size_t i = 0; i < pad_map.count; ++i) {
        const pad_map_entry& entry = pad_map.entries[i];
        // Back was handled above; reporting it here would press its mapped button during a hold
        // meant for the menu.
        if (quick_menu && entry.source == SDL_GAMEPAD_BUTTON_BACK) continue;
        if (SDL_GetGamepadButton(gamepad, static_cast<SDL_GamepadButton>(entry.source))) buttons |= entry.bits;
    }
    buttons |= pulse;
    // Taken before the analogue thresholds are added, so the full-pull rule below applies to
    // buttons mapped to L2 or R2 and not to a half-pulled trigger.
    const uint32_t mapped = buttons;

    stick_axes(gamepad, SDL_GAMEPAD_AXIS_LEFTX, SDL_GAMEPAD_AXIS_LEFTY, &record.left_x, &record.left_y);
    stick_axes(gamepad, SDL_GAMEPAD_AXIS_RIGHTX, SDL_GAMEPAD_AXIS_RIGHTY, &record.right_x, &record.right_y);

    // The shift brings 0..32767 down to 0..255, and a negative reading becomes 0.
    const int l2 = std::max(0, SDL_GetGamepadAxis(gamepad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER) >> 7);
    const int r2 = std::max(0, SDL_GetGamepadAxis(gamepad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER) >> 7);
    record.l2 = static_cast<uint8_t>(l2);
    record.r2 = static_cast<uint8_t>(r2);
    // The digital bit comes on at 31 of 255, an axis value of 3968.
    if (l2 >= 31) buttons |= pad_l2;
    if (r2 >= 31) buttons |= pad_r2;
    if (mapped & pad_l2) record.l2 = 255;
    if (mapped & pad_r2) record.r2 = 255;
    record.buttons |= buttons;

    const auto off_centre = [](uint8_t b) { return b < 64 || b > 192; };
    // Only clear input makes the gamepad the prompt device; a stick drifting between 64 and 192
    // doesn't take the prompts away from the keyboard.
    if (buttons || l2 >= 31 || r2 >= 31 || off_centre(record.left_x) || off_centre(record.left_y) ||
        off_centre(record.right_x) || off_centre(record.right_y))
        prompt_device.store(2);

    if (SDL_GetNumGamepadTouchpads(gamepad) > 0) {
        const int fingers = SDL_GetNumGamepadTouchpadFingers(gamepad, 0);
        for (int f = 0; f < fingers && record.touch_count < 2; ++f) {
            bool down = false;
            float x = 0, y = 0, pressure = 0;
            if (SDL_GetGamepadTouchpadFinger(gamepad, 0, f, &down, &x, &y, &pressure) && down)
                add_touch(record, x, y, static_cast<uint8_t>(f));
        }
    }
}

// Tells whether a key map source is pressed now. The ranges are tested from the top down: wheel
// directions, then mouse buttons, whose codes serve as bits of the held mask, then scancodes 1 to
// 511. The last range check also keeps the index inside SDL's key array.
bool key_source_active(int32_t code, const bool* keys, int32_t mouse_buttons, uint64_t now) {
    if (code >= source_wheel_up) {
        const int32_t which = code - source_wheel_up;
        return which < 2 && now < state.wheel_expiry[which];
    }
    if (code >= 0x10000) return (code & mouse_buttons) != 0;
    return code >= 1 && code <= 511 && keys[code];
}

// The mouse step: the two velocity filters and, in stick mode, the right stick from the mouse.
void mouse_step(pad_data& record, bool sampled, bool captured, float dx, float dy, uint64_t now) {
    if (sampled && captured) {
        // The first step has no predecessor and is taken as 1/60 s. The clamp that follows keeps
        // dt above zero for the divisions.
        float dt = state.mouse_last_us ? (static_cast<int64_t>(now - state.mouse_last_us)) / 1e6f : 1.0f / 60.0f;
        dt = std::clamp(dt, 0.001f, 0.1f);
        const float dyp = state.input.mouse_invert ? -dy : dy;
        // The weight kept from the old speed, with a time constant of 25 ms: at dt = 25 ms about
        // 37% of it remains.
        const float a = std::exp(-dt / 0.025f);
        state.mouse_vx = (1 - a) * dx / dt + a * state.mouse_vx;
        state.mouse_vy = (1 - a) * dyp / dt + a * state.mouse_vy;
        // An exponential decay never quite reaches zero, so a slow remainder is cut once the mouse
        // has stopped on that axis.
        if (dx == 0 && std::fabs(state.mouse_vx) < 30) state.mouse_vx = 0;
        if (dy == 0 && std::fabs(state.mouse_vy) < 30) state.mouse_vy = 0;
        if (dx != 0 || dy != 0) mouse_moved_us.store(now);
        // positive_number can't return zero or less, so the switch is read once and then kept.
        if (state.direct_smooth <= 0) state.direct_smooth = positive_number("ZELTOR_MOUSE_DIRECT_SMOOTH", 0.012f);
        const float b = std::exp(-dt / state.direct_smooth);
        float rvx = (1 - b) * dx / dt + b * mouse_raw_vx.load();
        float rvy = (1 - b) * dyp / dt + b * mouse_raw_vy.load();
        if (dx == 0 && std::fabs(rvx) < 30) rvx = 0;
        if (dy == 0 && std::fabs(rvy) < 30) rvy = 0;
        mouse_raw_vx.store(rvx);
        mouse_raw_vy.store(rvy);
        // With direct mode on, the hooks turn the camera, and writing the stick as well would
        // count the motion twice.
        if (!mouse_direct.load()) {
            const float velocity[2] = {state.mouse_vx, state.mouse_vy};
            uint8_t* bytes[2] = {&record.right_x, &record.right_y};
            for (int axis = 0; axis < 2; ++axis) {
                const float v = state.input.mouse_sens * velocity[axis];
                // An idle axis isn't written, so the gamepad's right stick still works while mouse
                // look is on.
                if (std::fabs(v) < 1.0f) continue;
                const float p = std::pow(std::fabs(v) / mouse.full_speed, mouse.curve);
                // Starting at the dead value lifts slow motion past a dead zone in the game. With
                // the defaults and v = 600: p = 0.25^0.65 = 0.41, m = 0.16 + 0.84 * 0.41 = 0.50,
                // and the byte is 191.
                const float m = std::copysign(mouse.dead + (1 - mouse.dead) * std::min(1.0f, p), v);
                const int value = std::clamp(static_cast<int>(m * 127.5f + 128.0f), 0, 255);
                if (value != 128) *bytes[axis] = static_cast<uint8_t>(value);
            }
        }
    } else {
        // Without capture the speeds drop to zero at once, so the camera doesn't glide on after
        // the pointer is freed.
        state.mouse_vx = state.mouse_vy = 0;
        mouse_raw_vx.store(0);
        mouse_raw_vy.store(0);
    }
    // Updated without capture too, so the first step after a pause measures one read and not the
    // whole pause.
    state.mouse_last_us = now;
}

// Lays the keyboard and mouse over a record that may already hold gamepad input: buttons are
// added, while W, A, S and D replace the left stick. It must run after read_gamepad.
void read_keyboard(const bool* keys, pad_data& record, uint64_t now) {
    float px = 0, py = 0;
    int32_t width = 0, height = 0;
    const bool focus = host.window_pointer(&px, &py, &width, &height) != 0;
    // Holding Delete puts a finger on the touchpad at the pointer's place in the window, if a
    // touch slot is free.
    if (focus && keys[SDL_SCANCODE_DELETE] && record.touch_count < 2) {
        // Each new press gets a new id, which stays the same while the key is held; the mask wraps
        // it from 127 to 0.
        if (!state.mouse_touch_down) state.touch_counter = (state.touch_counter + 1) & 127;
        state.mouse_touch_down = true;
        if (width > 0 && height > 0) add_touch(record, px / width, py / height, state.touch_counter);
    } else {
        state.mouse_touch_down = false;
    }

    float dx = 0, dy = 0;
    int32_t held = 0, wheel = 0;
    bool sampled = false, captured = false;
    if (mouse.on) {
        sampled = true;
        captured = host.mouse_sample(&dx, &dy, &held, &wheel) != 0;
        if (!captured) held = 0;
        // A wheel notch has no release, so it counts as a button held for 60 ms, long enough for
        // reads at a usual frame rate to see it.
        if (wheel > 0) state.wheel_expiry[0] = now + 60000;
        if (wheel < 0) state.wheel_expiry[1] = now + 60000;
    }

    bool used = dx != 0 || dy != 0 || keys[SDL_SCANCODE_W] || keys[SDL_SCANCODE_A] || keys[SDL_SCANCODE_S] ||
                keys[SDL_SCANCODE_D];
    for (size_t i = 0; i < key_map.count; ++i) {
        if (key_source_active(key_map.entries[i].source, keys, held, now)) {
            record.buttons |= key_map.entries[i].bits;
            used = true;
        }
    }
    if (used) prompt_device.store(1);

    mouse_step(record, sampled, captured, dx, dy, now);

    if (record.buttons & pad_l2) record.l2 = 255;
    if (record.buttons & pad_r2) record.r2 = 255;

    const bool a = keys[SDL_SCANCODE_A], d = keys[SDL_SCANCODE_D];
    const bool w = keys[SDL_SCANCODE_W], s = keys[SDL_SCANCODE_S];
    // Opposite keys cancel to 127; one key alone gives full deflection.
    if (a || d) record.left_x = a && d ? 127 : a ? 0 : 255;
    if (w || s) record.left_y = w && s ? 127 : w ? 0 : 255;
}

// ---- Recording, command file and replay ----

replay_sample sample_of(const pad_data& record, uint32_t time) {
    return {time, record.buttons, {record.left_x, record.left_y, record.right_x, record.right_y}, record.l2,
            record.r2};
}

// Leaves out the time, so a pad that doesn't change counts as the same.
bool same_pad(const replay_sample& a, const replay_sample& b) {
    return a.buttons == b.buttons && std::memcmp(a.sticks, b.sticks, 4) == 0 && a.l2 == b.l2 && a.r2 == b.r2;
}

// Reads the switch on first use and keeps the result. An unset switch becomes an empty path, which
// turns the feature off for its callers.
const std::string& path_from(bool& read, std::string& path, const char* variable) {
    if (!read) {
        const char* value = zeltorgpu_switch(variable);
        path = value ? value : "";
        read = true;
    }
    return path;
}

// Runs before the command file and the replay are merged, so a recording holds just what the
// devices gave. F9 starts and stops it, and starting again overwrites the file.
void record_step(const bool* keys, const pad_data& record, uint64_t now) {
    const std::string& path = path_from(state.record_path_read, state.record_path, "ZELTOR_PAD_RECORD");
    if (path.empty()) return;
    const bool f9 = keys && keys[SDL_SCANCODE_F9];
    // Acts when F9 goes down; without the stored f9_down, holding the key would toggle the
    // recording on every read.
    if (f9 && !state.f9_down) {
        if (state.record) {
            std::fclose(state.record);
            state.record = nullptr;
            std::printf("Runtime: pad recording stopped (%s)\n", path.c_str());
        } else if ((state.record = std::fopen(path.c_str(), "w"))) {
            state.record_start = now;
            // Fills the last sample with a pattern that ordinary input doesn't match, so the first
            // state is written even if the pad is at rest.
            std::memset(&state.last_written, 0xFF, sizeof state.last_written);
            std::printf("Runtime: pad recording started (%s, F9 stops)\n", path.c_str());
        }
    }
    state.f9_down = f9;
    if (!state.record) return;
    const replay_sample sample = sample_of(record, static_cast<uint32_t>((now - state.record_start) / 1000));
    // Only changes are written. replay_step holds each sample until the next one's time, so
    // nothing is lost.
    if (same_pad(sample, state.last_written)) return;
    state.last_written = sample;
    std::fprintf(state.record, "%u %u %u %u %u %u %u %u\n", sample.time, sample.buttons, sample.sticks[0],
                 sample.sticks[1], sample.sticks[2], sample.sticks[3], sample.l2, sample.r2);
    // Flushed line by line, so the recording survives if the process ends without closing it.
    std::fflush(state.record);
}

// Reads words such as "cross", "lx=0" or "replay" from a file that another program may rewrite
// while the game runs. The parsed state stays in force until the file changes, and a missing file
// leaves it as it was.
void command_step(uint64_t now) {
    const std::string& path = path_from(state.command_path_read, state.command_path, "ZELTOR_PAD_FILE");
    if (path.empty()) return;
    // Looks at the file at most every 20 ms, and straight away on the first call.
    if (state.command_poll && now - state.command_poll < 20000) return;
    state.command_poll = now;
    struct stat status{};
    if (stat(path.c_str(), &status) != 0) return;
    // Size is compared as well as time, since two quick writes can carry the same time stamp.
    if (state.command_seen && status.st_mtim.tv_sec == state.command_mtime.tv_sec &&
        status.st_mtim.tv_nsec == state.command_mtime.tv_nsec && status.st_size == state.command_size)
        return;
    state.command_seen = true;
    state.command_mtime = status.st_mtim;
    state.command_size = status.st_size;
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return;
    // The file states the whole input, so anything it no longer names is released; an emptied file
    // releases everything.
    state.injected_buttons = 0;
    std::fill(std::begin(state.injected_sticks), std::end(state.injected_sticks), -1);
    char word[64];
    while (std::fscanf(file, "%63s", word) == 1) {
        if (std::strcmp(word, "replay") == 0) {
            // A replay under way isn't restarted. An idle or finished one begins in this same
            // read, because replay_step runs after this step.
            if (state.replay_state != 1) {
                state.replay_state = 1;
                state.replay_start = 0;
            }
            continue;
        }
        for (const ps_name& row : ps_names)
            if (std::strcmp(row.name, word) == 0) state.injected_buttons |= row.bits;
        static const char* const sticks[4] = {"lx=", "ly=", "rx=", "ry="};
        for (int i = 0; i < 4; ++i) {
            if (std::strncmp(word, sticks[i], 3) != 0) continue;
            char* end = nullptr;
            errno = 0;
            const long value = std::strtol(word + 3, &end, 10);
            // The whole rest of the word must be a number: "lx=300" is clamped to 255, while "lx="
            // and "lx=1a" are ignored.
            if (end != word + 3 && *end == '\0')
                state.injected_sticks[i] = static_cast<int>(std::clamp(value, 0L, 255L));
        }
    }
    std::fclose(file);
    std::printf("Runtime: pad file: buttons 0x%x sticks %d %d %d %d\n", state.injected_buttons,
                state.injected_sticks[0], state.injected_sticks[1], state.injected_sticks[2],
                state.injected_sticks[3]);
}

void load_replay() {
    // Set before opening, so a missing file isn't tried again; later replays reuse the samples
    // already in memory.
    state.replay_loaded = true;
    const char* path = zeltorgpu_switch("ZELTOR_PAD_REPLAY");
    if (path) {
        if (FILE* file = std::fopen(path, "r")) {
            unsigned v[8];
            // Reads eight numbers per sample in the order record_step writes them, and stops at
            // the first sample that doesn't parse.
            while (std::fscanf(file, "%u %u %u %u %u %u %u %u", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                               &v[7]) == 8) {
                // A file too long for memory keeps the samples that fit.
                try {
                    if (state.samples.empty()) state.samples.reserve(1024);
                    state.samples.push_back({v[0], v[1],
                                             {uint8_t(v[2]), uint8_t(v[3]), uint8_t(v[4]), uint8_t(v[5])},
                                             uint8_t(v[6]), uint8_t(v[7])});
                } catch (const std::bad_alloc&) {
                    break;
                }
            }
            std::fclose(file);
        }
    }
    std::printf("Runtime: pad replay of %zu samples from %s\n", state.samples.size(), path ? path : "(unset)");
}

// Replaces the live buttons, sticks and triggers with the recorded sample for the present time.
// Touches and motion stay live.
void replay_step(pad_data& record, uint64_t now) {
    if (state.replay_state == 0) return;
    if (!state.replay_start) {
        if (!state.replay_loaded) load_replay();
        state.replay_start = now;
        state.replay_next = 0;
    }
    const uint64_t t = (now - state.replay_start) / 1000;
    // Moves past every sample that is due, so replay_next - 1 is the current one. With samples at
    // 0, 40 and 90 ms and t = 50, replay_next becomes 2 and the sample at 40 applies. The times
    // are expected in rising order.
    while (state.replay_next < state.samples.size() && state.samples[state.replay_next].time <= t)
        ++state.replay_next;
    // Before the first sample is due, the live pad goes through.
    if (state.replay_next == 0) return;
    // The last sample is held for another 500 ms, after which the live pad returns.
    if (state.replay_next == state.samples.size() && t > uint64_t(state.samples.back().time) + 500) {
        if (state.replay_state == 1) {
            std::printf("Runtime: pad replay finished\n");
            state.replay_state = 2;
        }
        return;
    }
    const replay_sample& sample = state.samples[state.replay_next - 1];
    record.buttons = sample.buttons;
    record.left_x = sample.sticks[0];
    record.left_y = sample.sticks[1];
    record.right_x = sample.sticks[2];
    record.right_y = sample.sticks[3];
    record.l2 = sample.l2;
    record.r2 = sample.r2;
}

// Runs after the replay, so injected buttons add to the replayed ones and injected sticks override
// them.
void merge_injected(pad_data& record) {
    record.buttons |= state.injected_buttons;
    if (state.injected_buttons & pad_l2) record.l2 = 255;
    if (state.injected_buttons & pad_r2) record.r2 = 255;
    uint8_t* bytes[4] = {&record.left_x, &record.left_y, &record.right_x, &record.right_y};
    for (int i = 0; i < 4; ++i)
        if (state.injected_sticks[i] >= 0) *bytes[i] = static_cast<uint8_t>(state.injected_sticks[i]);
}

// ---- Touchpad half clicks ----

void half_clicks(pad_data& record, uint64_t now) {
    const uint32_t b = record.buttons;
    // Takes bits 30 and 31 out of what the game receives; b keeps the unmasked word for the tests
    // below.
    record.buttons &= 0x3FFFFFFF;
    bool left = (b & pad_half_left) != 0;
    // A touchpad press without a finger has no position, so it is treated as a click on the left
    // half.
    if ((b & pad_touch_pad) && record.touch_count == 0) {
        record.buttons &= ~pad_touch_pad;
        left = true;
    }
    int side = -1;
    if (left)
        side = 0;
    else if (b & pad_half_right)
        side = (b & pad_l1) ? 0 : 1;

    uint64_t end = UINT64_MAX;
    if (side >= 0) {
        // A click begins from idle, or anew when the button is pressed again during the release
        // phase. While it is held the side stays fixed, even if L1 changes.
        if (state.click_side < 0 || state.click_release != 0) {
            state.click_side = side;
            state.click_start = now;
            state.click_release = 0;
        }
    } else {
        if (state.click_side < 0) return;
        if (state.click_release == 0) state.click_release = now;
        // Keeps even a very short tap pressed until 100 ms after its start, so the press that
        // begins at 50 ms isn't skipped.
        end = std::max(state.click_start + 100000, state.click_release);
        if (now >= end + 100000) {
            state.click_side = -1;
            return;
        }
    }
    // With two real fingers down there is no free slot, and neither the finger nor the press is
    // added.
    if (record.touch_count < 2) {
        const uint8_t slot = record.touch_count;
        pad_touch& touch = record.touches[record.touch_count++];
        // The middle of the left or right half of a 1920-wide pad: 1920 / 4 and 1920 * 3 / 4.
        touch.x = state.click_side == 0 ? 480 : 1440;
        touch.y = 471;
        touch.id = slot;
        if (now >= state.click_start + 50000 && now < end) record.buttons |= pad_touch_pad;
    }
}

// ---- One read ----

void read_one(pad_data& record) {
    const uint64_t now = host.now_us();
    std::memset(&record, 0, sizeof record);
    // The neutral pad: centred sticks, identity orientation and 1 g along the second axis, which
    // remain if no device supplies values.
    record.left_x = record.left_y = record.right_x = record.right_y = 128;
    record.orientation[3] = 1.0f;
    record.acceleration[1] = 1.0f;
    // A pad is reported even without a gamepad, because the keyboard can play as one.
    record.connected = 1;
    record.connected_count = std::max<uint8_t>(state.connected_count, 1);
    record.timestamp = now;

    // Without the window nothing pumps SDL's events: the gamepads are brought up to date here, and the events
    // that nobody will take are dropped.
    const bool* keys = host.keyboard_state();
    SDL_Gamepad* gamepad = current_gamepad();
    if (gamepad && !keys) {
        SDL_UpdateGamepads();
        SDL_FlushEvents(SDL_EVENT_JOYSTICK_AXIS_MOTION, SDL_EVENT_GAMEPAD_STEAM_HANDLE_UPDATED);
    }
    // Repeated because current_gamepad may have opened a new gamepad since the first assignment.
    record.connected_count = std::max<uint8_t>(state.connected_count, 1);

    if (state.motion_allowed == 0) {
        const char* value = zeltorgpu_switch("ZELTOR_PAD_MOTION");
        state.motion_allowed = value && value[0] == '0' ? 2 : 1;
    }
    if (state.motion_allowed == 1 && gamepad && state.sensors_on) {
        if (state.gyro) SDL_GetGamepadSensorData(gamepad, SDL_SENSOR_GYRO, record.angular_velocity, 3);
        float a[3];
        // SDL gives acceleration in m/s²; the record holds multiples of standard gravity.
        if (state.accel && SDL_GetGamepadSensorData(gamepad, SDL_SENSOR_ACCEL, a, 3))
            for (int i = 0; i < 3; ++i) record.acceleration[i] = a[i] / 9.80665f;
    }
    // Runs without a gyro as well; the rates are then zero, so the orientation holds still while
    // the step time keeps up.
    integrate_orientation(record);
    std::memcpy(record.orientation, state.quat, sizeof state.quat);

    refresh_settings();
    if (host.overlay_captures_input()) {
        // A Back press that overlaps the overlay is spent, so releasing it later can't send a
        // pulse to the game.
        if (state.back_start) state.back_consumed = true;
    } else {
        load_button_maps();
        if (gamepad) {
            read_gamepad(gamepad, record, now);
        } else {
            state.back_start = state.back_pulse_until = 0;
            state.back_consumed = false;
        }
        if (keys) read_keyboard(keys, record, now);
    }

    // Asked again because a long Back press in read_gamepad may have opened the menu just now.
    // This return skips the recording, command file and replay, and drops a half click under way.
    if (host.overlay_captures_input()) {
        state.hold_after_capture = true;
        state.click_side = -1;
        ++state.reads;
        return;
    }

    record_step(keys, record, now);
    command_step(now);
    replay_step(record, now);
    merge_injected(record);

    half_clicks(record, now);
    // After the menu let go of input, nothing reaches the game until every button (a synthetic touchpad press
    // included) is released.
    if (state.hold_after_capture) {
        if (record.buttons)
            record.buttons = 0;
        else
            state.hold_after_capture = false;
    }
    ++state.reads;
}

// pad_open hands out a single handle, 1, which is valid only between it and pad_close.
bool bad_handle(int32_t handle) {
    return handle != 1 || !state.opened;
}

// SDL numbers its button labels from 1, hence the offset; 0 is its unknown label.
const char* label_text(SDL_GamepadButtonLabel label) {
    static const char* const names[] = {"a", "b", "x", "y", "cross", "circle", "square", "triangle"};
    return label >= 1 && label <= 8 ? names[label - 1] : "unknown";
}

// ---- Prompts ----

constexpr uint32_t prompt_bits[16] = {pad_triangle, pad_circle, pad_cross, pad_square, pad_l2,  pad_r2,
                                      pad_l1,       pad_r1,     pad_options, pad_touch_pad, pad_l3, pad_r3,
                                      pad_up,       pad_right,  pad_down,  pad_left};

// Short labels for SDL key names that are too long, or hold a space, for the eight-character
// prompt.
struct short_name {
    const char* name;
    const char* label;
};
constexpr short_name short_names[] = {
    {"Left Ctrl", "CTRL"},  {"Right Ctrl", "CTRL"},   {"Left Shift", "SHIFT"}, {"Right Shift", "SHIFT"},
    {"Left Alt", "ALT"},    {"Right Alt", "ALT"},     {"Left GUI", "WIN"},     {"Right GUI", "WIN"},
    {"Return", "ENTER"},    {"Keypad Enter", "ENTER"}, {"Space", "SPACE"},     {"Backspace", "BKSP"},
    {"PageUp", "PGUP"},     {"PageDown", "PGDN"},     {"CapsLock", "CAPS"},    {"Escape", "ESC"},
    {"Up", "UP"},           {"Down", "DOWN"},         {"Left", "LEFT"},        {"Right", "RIGHT"},
    {"Delete", "DEL"},      {"Insert", "INS"},
};

// The table runtime_pad_resolve searches. The last two names share one procedure, which only
// checks the handle.
const export_entry exports[] = {
    {"scePadInit", host_procedure(&pad_init)},
    {"scePadOpen", host_procedure(&pad_open)},
    {"scePadClose", host_procedure(&pad_close)},
    {"scePadReadState", host_procedure(&pad_read_state)},
    {"scePadRead", host_procedure(&pad_read)},
    {"scePadGetControllerInformation", host_procedure(&pad_info)},
    {"scePadSetVibration", host_procedure(&pad_vibration)},
    {"scePadSetLightBar", host_procedure(&pad_light_bar)},
    {"scePadResetLightBar", host_procedure(&pad_reset_light_bar)},
    {"scePadSetMotionSensorState", host_procedure(&pad_motion_sensor_state)},
    {"scePadResetOrientation", host_procedure(&pad_reset_orientation)},
    {"scePadSetAngularVelocityDeadbandState", host_procedure(&pad_ok_handle_flag)},
    {"scePadSetTiltCorrectionState", host_procedure(&pad_ok_handle_flag)},
};

// Registers the report during static initialisation; the comma expression exists to give the
// constant a value.
[[maybe_unused]] const bool report_registered = (runtime_register_report(report_pad, runtime_pad_report), true);

}  // namespace

// ---- Maps ----

pad_map_table default_pad_map() {
    pad_map_table table{};
    const pad_map_entry defaults[] = {
        {SDL_GAMEPAD_BUTTON_SOUTH, pad_cross},
        {SDL_GAMEPAD_BUTTON_EAST, pad_circle},
        {SDL_GAMEPAD_BUTTON_WEST, pad_square},
        {SDL_GAMEPAD_BUTTON_NORTH, pad_triangle},
        {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, pad_l1},
        {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, pad_r1},
        {SDL_GAMEPAD_BUTTON_LEFT_STICK, pad_l3},
        {SDL_GAMEPAD_BUTTON_RIGHT_STICK, pad_r3},
        {SDL_GAMEPAD_BUTTON_START, pad_options},
        {SDL_GAMEPAD_BUTTON_BACK, pad_half_right},
        {SDL_GAMEPAD_BUTTON_TOUCHPAD, pad_touch_pad},
        {SDL_GAMEPAD_BUTTON_DPAD_UP, pad_up},
        {SDL_GAMEPAD_BUTTON_DPAD_DOWN, pad_down},
        {SDL_GAMEPAD_BUTTON_DPAD_LEFT, pad_left},
        {SDL_GAMEPAD_BUTTON_DPAD_RIGHT, pad_right},
    };
    for (const pad_map_entry& entry : defaults) append(table, entry.source, entry.bits);
    return table;
}

// L2 and R2 have no key here. load_button_maps gives them to the mouse buttons when mouse look is
// on, and ZELTOR_KEY_MAP can bind them otherwise.
pad_map_table default_key_map() {
    pad_map_table table{};
    const pad_map_entry defaults[] = {
        {SDL_SCANCODE_SPACE, pad_cross},     {SDL_SCANCODE_C, pad_circle},      {SDL_SCANCODE_R, pad_square},
        {SDL_SCANCODE_Q, pad_triangle},      {SDL_SCANCODE_1, pad_l1},          {SDL_SCANCODE_3, pad_r1},
        {SDL_SCANCODE_LSHIFT, pad_l3},       {SDL_SCANCODE_F, pad_r3},          {SDL_SCANCODE_RETURN, pad_options},
        {SDL_SCANCODE_TAB, pad_half_left},   {SDL_SCANCODE_BACKSPACE, pad_half_right}, {SDL_SCANCODE_UP, pad_up},
        {SDL_SCANCODE_DOWN, pad_down},       {SDL_SCANCODE_LEFT, pad_left},     {SDL_SCANCODE_RIGHT, pad_right},
    };
    for (const pad_map_entry& entry : defaults) append(table, entry.source, entry.bits);
    return table;
}

// Applies a list such as "cross=E, l1=Mouse 4" to a table and returns how many items it accepted.
// Bad items are reported and skipped, and the rest still count. A null or empty list changes
// nothing.
int apply_button_map(pad_map_table& table, const char* list, int kind) {
    if (!list || !*list) return 0;
    char buffer[1024];
    // A list longer than 1023 characters is cut there.
    std::snprintf(buffer, sizeof buffer, "%s", list);
    int accepted = 0;
    const std::string text = buffer;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        const std::string item = text.substr(start, comma - start);
        // After the last item this lies past text.size(), which ends the loop; after a trailing
        // comma it equals the size and gives one empty item, which is skipped.
        start = comma + 1;
        if (item.empty()) continue;
        const size_t equals = item.find('=');
        if (equals == std::string::npos) {
            const std::string rest = trim(item);
            if (!rest.empty()) std::printf("Runtime: pad map: ignored '%s' (expected button=name)\n", rest.c_str());
            continue;
        }
        const std::string button = trim(item.substr(0, equals));
        const std::string name = trim(item.substr(equals + 1));
        uint32_t bits = 0;
        for (const ps_name& row : ps_names)
            if (equal_ignoring_case(row.name, button.c_str())) bits = row.bits;
        const int32_t source = name.empty() ? -1 : source_code(name, kind);
        // 0 is a real gamepad button (south) but SDL's unknown scancode, so the lower bound
        // differs.
        const bool valid = kind == map_gamepad ? source >= 0 : source >= 1;
        if (name.empty() || bits == 0 || !valid) {
            std::printf("Runtime: pad map: ignored '%s=%s'\n", button.c_str(), name.c_str());
            continue;
        }
        size_t kept = 0;
        // Drops every old source of this button, so a remap replaces and doesn't add; with
        // "cross=E,cross=F" F remains. Other buttons on the same source stay, so after "cross=C"
        // the C key presses both cross and circle.
        for (size_t i = 0; i < table.count; ++i)
            if (table.entries[i].bits != bits) table.entries[kept++] = table.entries[i];
        table.count = kept;
        append(table, source, bits);
        ++accepted;
    }
    return accepted;
}

// Loads both maps and the mouse settings once, from whichever thread comes first, a game read or a
// prompt. Later calls cost one atomic load.
void load_button_maps() {
    if (maps_loaded.load(std::memory_order_acquire)) return;
    std::lock_guard guard(maps_mutex);
    // Another thread may have finished the loading while this one waited for the mutex.
    if (maps_loaded.load(std::memory_order_relaxed)) return;
    pad_map = default_pad_map();
    key_map = default_key_map();
    const int pads = apply_button_map(pad_map, zeltorgpu_switch("ZELTOR_PAD_MAP"), map_gamepad);

    const char* look = zeltorgpu_switch("ZELTOR_MOUSE_LOOK");
    mouse.on = look && look[0] == '1';
    // Capped at 0.9 so that some range is left for the speed to act on.
    mouse.dead = std::min(positive_number("ZELTOR_MOUSE_DEAD_ZONE", 0.16f), 0.9f);
    mouse.full_speed = positive_number("ZELTOR_MOUSE_FULL_SPEED", 2400.0f);
    mouse.curve = positive_number("ZELTOR_MOUSE_CURVE", 0.65f);
    host.mouse_configure(mouse.on ? 1 : 0);
    ZeltorInputSettings settings{};
    host.input_settings(&settings);
    publish_settings(settings);
    if (mouse.on) {
        std::printf("Runtime: mouse look on (sensitivity %.2f%s)\n", settings.mouse_sens,
                    settings.mouse_invert ? ", inverted Y" : "");
        // Checks room for both, so the mouse buttons are bound together or not at all. They go in
        // before ZELTOR_KEY_MAP is applied, which lets that list replace them.
        if (key_map.count + 2 <= pad_map_capacity) {
            append(key_map, source_mouse_left, pad_r2);
            append(key_map, source_mouse_right, pad_l2);
        }
    }
    const int keys = apply_button_map(key_map, zeltorgpu_switch("ZELTOR_KEY_MAP"), map_keys);
    if (pads > 0 || keys > 0)
        std::printf("Runtime: pad map: %d gamepad and %d keyboard buttons remapped\n", pads, keys);
    maps_loaded.store(true, std::memory_order_release);
}

// ---- Host side ----

pad_host& runtime_pad_host() {
    return host;
}

// Returns the module to its starting state, with the pad closed and the switches to be read again,
// but keeps the SDL gamepad open.
void runtime_pad_reset() {
    std::lock_guard guard(lock);
    if (state.record) std::fclose(state.record);
    // What belongs to the open gamepad is saved and put back; rebuilding the state without it
    // would lose the only pointer to the handle.
    SDL_Gamepad* gamepad = state.gamepad;
    const int sdl_state = state.sdl_state;
    const uint8_t connected = state.connected_count;
    const bool gyro = state.gyro, accel = state.accel;
    // Destroyed and built again in place, so every member gets its initialiser, those added later
    // included.
    state.~pad_state();
    new (&state) pad_state();
    state.gamepad = gamepad;
    state.sdl_state = sdl_state;
    state.connected_count = connected;
    state.gyro = gyro;
    state.accel = accel;
    prompt_device.store(0);
    mouse_direct.store(false);
    mouse_raw_vx.store(0);
    mouse_raw_vy.store(0);
    mouse_moved_us.store(0);
    direct_x.store(0);
    direct_y.store(0);
    direct_accel.store(0);
    // Taken after the module mutex, the same order as in a read, so the two can't deadlock. The
    // maps are rebuilt at the next load_button_maps.
    std::lock_guard maps_guard(maps_mutex);
    maps_loaded.store(false);
}

const void* runtime_pad_resolve(const char* nid) {
    return runtime_lookup(exports, std::size(exports), nid);
}

void runtime_pad_report() {
    std::lock_guard guard(lock);
    const char* name = state.gamepad ? SDL_GetGamepadName(state.gamepad) : nullptr;
    std::printf("Runtime: pad reads=%zu, gamepad=%s\n", state.reads, state.gamepad ? (name ? name : "unknown") : "none");
}

// Prints the first gamepad for a person to read and returns 1 if there is one. It opens and closes
// its own handle and leaves the module state alone.
int runtime_pad_describe() {
    if (!SDL_InitSubSystem(SDL_INIT_GAMEPAD)) {
        std::printf("Gamepad: none\n");
        return 0;
    }
    SDL_Gamepad* gamepad = nullptr;
    // SDL may list gamepads only after some events have been pumped, so it tries for about 300 ms
    // (30 times 10 ms).
    for (int attempt = 0; attempt < 30 && !gamepad; ++attempt) {
        SDL_PumpEvents();
        int count = 0;
        SDL_JoystickID* ids = SDL_GetGamepads(&count);
        if (ids && count > 0) gamepad = SDL_OpenGamepad(ids[0]);
        SDL_free(ids);
        if (!gamepad) SDL_Delay(10);
    }
    if (!gamepad) {
        std::printf("Gamepad: none\n");
        SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
        return 0;
    }
    const char* type = SDL_GetGamepadStringForType(SDL_GetGamepadType(gamepad));
    const char* name = SDL_GetGamepadName(gamepad);
    std::printf("Gamepad: type=%s south=%s east=%s west=%s north=%s name=%s\n", type ? type : "unknown",
                label_text(SDL_GetGamepadButtonLabel(gamepad, SDL_GAMEPAD_BUTTON_SOUTH)),
                label_text(SDL_GetGamepadButtonLabel(gamepad, SDL_GAMEPAD_BUTTON_EAST)),
                label_text(SDL_GetGamepadButtonLabel(gamepad, SDL_GAMEPAD_BUTTON_WEST)),
                label_text(SDL_GetGamepadButtonLabel(gamepad, SDL_GAMEPAD_BUTTON_NORTH)), name ? name : "unknown");
    SDL_CloseGamepad(gamepad);
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
    return 1;
}

// ---- Guest calls ----

extern "C" {

int32_t pad_init() {
    std::lock_guard guard(lock);
    state.initialized = true;
    return 0;
}

// The order of the checks decides which error the game sees: initialisation first, then the
// arguments, then a second open.
int32_t pad_open(int32_t user, int32_t type, int32_t index, const void*) {
    std::lock_guard guard(lock);
    if (!state.initialized) return error_not_initialized;
    if (user != 1 || (type != 0 && type != 2) || index != 0) return error_invalid_arg;
    if (state.opened) return error_already_opened;
    state.opened = true;
    std::printf("Runtime: pad opened for user 1 (SDL gamepad or keyboard)\n");
    return 1;
}

int32_t pad_close(int32_t handle) {
    std::lock_guard guard(lock);
    if (bad_handle(handle)) return error_invalid_handle;
    // initialized stays set, so the game can open the pad again without another pad_init.
    state.opened = false;
    return 0;
}

int32_t pad_read_state(int32_t handle, pad_data* record) {
    std::lock_guard guard(lock);
    if (bad_handle(handle)) return error_invalid_handle;
    if (!record) return error_invalid_arg;
    read_one(*record);
    return 0;
}

// Accepts room for 1 to 64 records but fills just the first with the present state and returns 1;
// no history is kept between reads.
int32_t pad_read(int32_t handle, pad_data* records, int32_t count) {
    std::lock_guard guard(lock);
    if (bad_handle(handle)) return error_invalid_handle;
    if (!records || count < 1 || count > 64) return error_invalid_arg;
    read_one(records[0]);
    return 1;
}

int32_t pad_info(int32_t handle, uint8_t* info) {
    std::lock_guard guard(lock);
    if (bad_handle(handle)) return error_invalid_handle;
    if (!info) return error_invalid_arg;
    // Called for its effect: it may open a gamepad and so raise the connected_count reported
    // below.
    current_gamepad();
    std::memset(info, 0, 28);
    const float density = 44.86f;
    // One more than the largest touch coordinates, 1919 and 942, which add_touch produces.
    const uint16_t width = 1920, height = 943;
    // Copied bytewise, because info is a plain byte pointer with no promised alignment.
    std::memcpy(info, &density, 4);
    std::memcpy(info + 4, &width, 2);
    std::memcpy(info + 6, &height, 2);
    info[8] = 2;
    info[9] = 2;
    info[10] = 0;
    info[11] = std::max<uint8_t>(state.connected_count, 1);
    info[12] = 1;
    return 0;
}

int32_t pad_vibration(int32_t handle, const uint8_t* motors) {
    std::lock_guard guard(lock);
    if (bad_handle(handle)) return error_invalid_handle;
    if (!motors) return error_invalid_arg;
    if (SDL_Gamepad* gamepad = current_gamepad()) {
        const uint32_t p = zeltorgpu_vibration_percent();
        // 257 stretches a byte to 16 bits: 255 * 100 * 257 / 100 = 65535 at 100 percent, and 32767
        // at 50. The rumble ends after 1000 ms unless the game calls again.
        SDL_RumbleGamepad(gamepad, static_cast<uint16_t>(motors[0] * p * 257 / 100),
                          static_cast<uint16_t>(motors[1] * p * 257 / 100), 1000);
    }
    return 0;
}

int32_t pad_light_bar(int32_t handle, const uint8_t* colour) {
    std::lock_guard guard(lock);
    if (bad_handle(handle)) return error_invalid_handle;
    if (!colour) return error_invalid_arg;
    set_light(colour);
    return 0;
}

int32_t pad_reset_light_bar(int32_t handle) {
    std::lock_guard guard(lock);
    if (bad_handle(handle)) return error_invalid_handle;
    static const uint8_t reset_colour[3] = {0, 0, 64};
    set_light(reset_colour);
    return 0;
}

int32_t pad_motion_sensor_state(int32_t handle, uint8_t enable) {
    std::lock_guard guard(lock);
    if (bad_handle(handle)) return error_invalid_handle;
    // While off, records carry zero rates and the resting acceleration, and the orientation stands
    // still.
    state.sensors_on = enable != 0;
    return 0;
}

int32_t pad_reset_orientation(int32_t handle) {
    std::lock_guard guard(lock);
    if (bad_handle(handle)) return error_invalid_handle;
    // Takes effect in the next read, which returns the identity orientation.
    state.reset_orientation = true;
    return 0;
}

int32_t pad_ok_handle_flag(int32_t handle, uint8_t) {
    std::lock_guard guard(lock);
    return bad_handle(handle) ? error_invalid_handle : 0;
}

// ---- Mouse look and PC button prompts ----

int zeltor_mouse_direct_wanted() {
    const char* look = zeltorgpu_switch("ZELTOR_MOUSE_LOOK");
    const char* direct = zeltorgpu_switch("ZELTOR_MOUSE_DIRECT");
    return look && look[0] == '1' && (!direct || direct[0] != '0') ? 1 : 0;
}

void zeltor_mouse_direct_status(int installed) {
    // Once set, mouse_step stops driving the right stick and zeltor_mouse_look_adjust begins to
    // act.
    mouse_direct.store(installed != 0);
}

// Adds the mouse speed to the look input without the module mutex, working from atomics. At 1200
// counts per second, sensitivity 1, full speed 2400 and factor 1, x grows by 0.5.
void zeltor_mouse_look_adjust(float* x_input, float* y_input) {
    const float rvx = mouse_raw_vx.load(), rvy = mouse_raw_vy.load();
    if (!mouse_direct.load() || (rvx == 0 && rvy == 0) || !x_input || !y_input) return;
    if (direct_x.load() == 0) {
        const auto factor = [](const char* variable) {
            const char* value = zeltorgpu_switch(variable);
            // Unlike positive_number this lets negative values through, which reverses the axis.
            return value && *value ? std::strtof(value, nullptr) : 1.0f;
        };
        direct_x.store(factor("ZELTOR_MOUSE_DIRECT_X"));
        direct_y.store(factor("ZELTOR_MOUSE_DIRECT_Y"));
    }
    const float k = mouse_sens.load() / mouse.full_speed;
    *x_input += rvx * k * direct_x.load();
    *y_input -= rvy * k * direct_y.load();
}

// Raises the camera limits for 300 ms after the last mouse movement, so that stick-sized limits
// don't hold back a fast turn. The array needs at least nine floats, and its values are multiplied
// in place, so a second call on the same values multiplies them again.
void zeltor_mouse_look_limits(float* limits) {
    const uint64_t moved = mouse_moved_us.load();
    if (!mouse_direct.load() || !limits || !moved || host.now_us() - moved > 300000) return;
    if (direct_accel.load() == 0) direct_accel.store(positive_number("ZELTOR_MOUSE_DIRECT_ACCEL", 50.0f));
    // Never below 1, so the setting can't make turning slower. A boost of 2 with the default 50
    // doubles entries 3 and 7 and multiplies entries 4 and 8 by 100.
    const float boost = std::max(mouse_turn_boost.load(), 1.0f);
    const float accel = boost * direct_accel.load();
    limits[3] *= boost;
    limits[7] *= boost;
    limits[4] *= accel;
    limits[8] *= accel;
}

// A style of 1 forces PC prompts and any other non-zero style forces gamepad ones. At 0 the device
// used last decides, and before any input an open gamepad does.
int runtime_pad_prompts_pc() {
    const uint32_t style = prompt_style.load();
    if (style == 1) return 1;
    if (style != 0) return 0;
    const int device = prompt_device.load();
    if (device == 0) return gamepad_open.load() ? 0 : 1;
    return device == 1 ? 1 : 0;
}

// Finds what to draw for a prompt: 0 for nothing, 1 for a text label in buffer, 2 for the left and
// 3 for the right mouse button. The buffer needs nine bytes, eight characters and the terminator,
// and is left empty unless 1 is returned.
int runtime_pad_prompt_binding(int index, char* buffer, size_t size) {
    if (index < 0 || index > 15 || !buffer || size < 9) return 0;
    buffer[0] = '\0';
    load_button_maps();
    if (key_map.count == 0) return 0;
    const pad_map_entry* source = nullptr;
    // The first entry bound to exactly this button is used, so one button shows one key even if
    // several press it.
    for (size_t i = 0; i < key_map.count && !source; ++i)
        if (key_map.entries[i].bits == prompt_bits[index]) source = &key_map.entries[i];
    // The default key map has no key for the whole touchpad, so prompt 9 falls back to the key of
    // the left half, then of the right.
    for (uint32_t half : {pad_half_left, pad_half_right})
        for (size_t i = 0; i < key_map.count && !source && index == 9; ++i)
            if (key_map.entries[i].bits == half) source = &key_map.entries[i];
    if (!source) return 0;
    const char* name = nullptr;
    switch (source->source) {
    case source_mouse_left:
        return 2;
    case source_mouse_right:
        return 3;
    case source_mouse_middle:
        name = "MMB";
        break;
    case source_mouse_4:
        name = "M4";
        break;
    case source_mouse_5:
        name = "M5";
        break;
    case source_wheel_up:
    case source_wheel_down:
        name = "WHEEL";
        break;
    default:
        if (source->source < 1 || source->source > 511) return 0;
        name = SDL_GetScancodeName(static_cast<SDL_Scancode>(source->source));
    }
    if (!name || !*name) return 0;
    for (const short_name& row : short_names)
        if (equal_ignoring_case(row.name, name)) name = row.label;
    const size_t length = std::strlen(name);
    if (length > 8) return 0;
    char label[9];
    for (size_t i = 0; i < length; ++i) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
        // One character outside this set rejects the whole label, so "Keypad 1" fails on its space
        // and no partial name is shown.
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!allowed) return 0;
        label[i] = c;
    }
    label[length] = '\0';
    // Copied only once every character has passed, so a rejected name leaves the buffer empty.
    std::memcpy(buffer, label, length + 1);
    return 1;
}

}  // extern "C"
