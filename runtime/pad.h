// The console's pad library: one pad (user 1, handle 1) fed by the first SDL gamepad and by the window's keyboard
// and mouse through two button maps, with recording, replay and command files for testing, mouse look and the
// answers the PC button prompts need.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/shim/zeltorgpu.h"

// ---- Button and key maps ----

// Console button bits of the pad-data record, and the two half-click bits that live only inside the module.
enum : uint32_t {
    pad_l3 = 0x2,
    pad_r3 = 0x4,
    pad_options = 0x8,
    pad_up = 0x10,
    pad_right = 0x20,
    pad_down = 0x40,
    pad_left = 0x80,
    pad_l2 = 0x100,
    pad_r2 = 0x200,
    pad_l1 = 0x400,
    pad_r1 = 0x800,
    pad_triangle = 0x1000,
    pad_circle = 0x2000,
    pad_cross = 0x4000,
    pad_square = 0x8000,
    pad_touch_pad = 0x100000,
    pad_half_left = 0x40000000,
    pad_half_right = 0x80000000,
};

// Key-map source codes beyond the scancodes: mouse buttons (low bits as the window reports them) and wheel steps.
enum : int32_t {
    source_mouse_left = 0x10001,
    source_mouse_right = 0x10002,
    source_mouse_middle = 0x10004,
    source_mouse_4 = 0x10008,
    source_mouse_5 = 0x10010,
    source_wheel_up = 0x20000,
    source_wheel_down = 0x20001,
};

struct ps_name {
    const char* name;
    uint32_t bits;
};
// The 18 console button names of the maps and the command file.
extern const ps_name ps_names[18];

constexpr size_t pad_map_capacity = 48;
struct pad_map_entry {
    int32_t source;
    uint32_t bits;
};
// Insertion-ordered sources of console bits; several entries may carry the same bits.
struct pad_map_table {
    pad_map_entry entries[pad_map_capacity];
    size_t count;
};

enum pad_map_kind { map_gamepad = 0, map_keys = 1 };

// The built-in gamepad and key maps.
pad_map_table default_pad_map();
pad_map_table default_key_map();
// Applies one "button=name,..." list to a table; the number of accepted pairs (0 for null or empty).
int apply_button_map(pad_map_table& table, const char* list, int kind);
// Loads both maps (and the mouse-look configuration) once per process.
void load_button_maps();

// ---- Pad-data and controller-information records ----

struct pad_touch {
    uint16_t x;
    uint16_t y;
    uint8_t id;
    uint8_t zero[3];
};

struct pad_data {
    uint32_t buttons;
    uint8_t left_x, left_y, right_x, right_y;
    uint8_t l2, r2;
    uint8_t zero0[2];
    float orientation[4];  // x, y, z, w
    float acceleration[3];
    float angular_velocity[3];
    uint8_t touch_count;
    uint8_t zero1[7];
    pad_touch touches[2];
    uint8_t connected;
    uint8_t zero2[3];
    uint64_t timestamp;
    uint8_t zero3[16];
    uint8_t connected_count;
    uint8_t zero4[15];
};
static_assert(sizeof(pad_data) == 120);

// ---- Host seams ----

// Where the module takes the time and reaches the window and the in-game menu. The defaults are the monotonic
// clock and the bridge; tests put fakes in their place before the first read.
struct pad_host {
    uint64_t (*now_us)();
    uint8_t (*overlay_captures_input)();
    void (*quick_menu_open)();
    void (*input_settings)(ZeltorInputSettings* settings);
    const bool* (*keyboard_state)();
    uint8_t (*window_pointer)(float* x, float* y, int32_t* width, int32_t* height);
    uint8_t (*mouse_configure)(int enable);
    uint8_t (*mouse_sample)(float* dx, float* dy, int32_t* buttons, int32_t* wheel);
};
pad_host& runtime_pad_host();

// Forgets every piece of module state but the open gamepad, so that a test starts from a fresh process's view:
// the maps and the mouse-look configuration are read again, recording, replay and the command file start over.
void runtime_pad_reset();

// ---- Host side ----

const void* runtime_pad_resolve(const char* nid);
void runtime_pad_report();
// "--gamepad": describes the first gamepad; 1 when one was found, 0 when none.
int runtime_pad_describe();

// ---- Guest calls ----

extern "C" {
int32_t pad_init();
int32_t pad_open(int32_t user, int32_t type, int32_t index, const void* parameter);
int32_t pad_close(int32_t handle);
int32_t pad_read_state(int32_t handle, pad_data* record);
int32_t pad_read(int32_t handle, pad_data* records, int32_t count);
int32_t pad_info(int32_t handle, uint8_t* info);
int32_t pad_vibration(int32_t handle, const uint8_t* motors);
int32_t pad_light_bar(int32_t handle, const uint8_t* colour);
int32_t pad_reset_light_bar(int32_t handle);
int32_t pad_motion_sensor_state(int32_t handle, uint8_t enable);
int32_t pad_reset_orientation(int32_t handle);
int32_t pad_ok_handle_flag(int32_t handle, uint8_t flag);

// ---- Mouse look and PC button prompts ----
int zeltor_mouse_direct_wanted();
void zeltor_mouse_direct_status(int installed);
void zeltor_mouse_look_adjust(float* x_input, float* y_input);
void zeltor_mouse_look_limits(float* limits);
int runtime_pad_prompts_pc();
// 0 no label, 1 label text written, 2 left mouse button, 3 right mouse button.
int runtime_pad_prompt_binding(int index, char* buffer, size_t size);
}
