// Interim mouse-look and prompt routines until the pad module serves them: the window's mouse samples drive the look
// values, prompts follow the prompt-style setting, and the key names come from a fixed default key map.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "gpu/shim/zeltorgpu.h"
#include "runtime/pad_hooks.h"

namespace {
std::atomic<bool> direct{false};
std::atomic<int64_t> moved_us{0};

int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

float number(const char* variable, float fallback) {
    const char* value = std::getenv(variable);
    const float v = value && *value ? std::strtof(value, nullptr) : fallback;
    return v > 0 ? v : fallback;
}

// Console button index -> key name; "LMB" and "RMB" are the mouse buttons.
constexpr const char* default_keys[16] = {"E", "Q", "SPACE", "R", "RMB", "LMB", "TAB", "F", "ESC", "M",
                                          "SHIFT", "C", "UP", "RIGHT", "DOWN", "LEFT"};
}  // namespace

extern "C" {

int zeltor_mouse_direct_wanted() {
    const char* look = std::getenv("ZELTOR_MOUSE_LOOK");
    const char* mode = std::getenv("ZELTOR_MOUSE_DIRECT");
    return look && look[0] == '1' && (!mode || mode[0] != '0') ? 1 : 0;
}

void zeltor_mouse_direct_status(int installed) {
    direct.store(installed != 0);
}

void zeltor_mouse_look_adjust(float* x_input, float* y_input) {
    float vx = 0, vy = 0;
    if (!direct.load() || !x_input || !y_input) return;
    zeltorgpu_mouse_sample(&vx, &vy, nullptr, nullptr);
    if (vx == 0 && vy == 0) return;
    moved_us.store(now_us());
    ZeltorInputSettings settings{};
    zeltorgpu_input_settings(&settings);
    const float k = settings.mouse_sens / number("ZELTOR_MOUSE_FULL_SPEED", 2400.0f);
    *x_input += vx * k * number("ZELTOR_MOUSE_DIRECT_X", 1.0f);
    *y_input -= vy * k * number("ZELTOR_MOUSE_DIRECT_Y", 1.0f);
}

void zeltor_mouse_look_limits(float* limits) {
    const int64_t moved = moved_us.load();
    if (!direct.load() || !limits || !moved || now_us() - moved > 300000) return;
    ZeltorInputSettings settings{};
    zeltorgpu_input_settings(&settings);
    const float boost = settings.mouse_turn_boost < 1 ? 1.0f : settings.mouse_turn_boost;
    const float accel = boost * number("ZELTOR_MOUSE_DIRECT_ACCEL", 50.0f);
    limits[3] *= boost, limits[7] *= boost;
    limits[4] *= accel, limits[8] *= accel;
}

int runtime_pad_prompts_pc() {
    ZeltorInputSettings settings{};
    zeltorgpu_input_settings(&settings);
    return settings.prompt_style <= 1 ? 1 : 0;  // automatic: no gamepad is served yet
}

int runtime_pad_prompt_binding(int index, char* buffer, size_t size) {
    if (index < 0 || index > 15 || !buffer || size < 9) return 0;
    const char* name = default_keys[index];
    if (std::strcmp(name, "LMB") == 0) return 2;
    if (std::strcmp(name, "RMB") == 0) return 3;
    std::strcpy(buffer, name);
    return 1;
}

}  // extern "C"
