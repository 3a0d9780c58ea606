// The one door between the runtime layer and the GPU layer: plain functions over plain values, texts and records.
// Every function may be called from any thread; only zeltorgpu_init waits for another thread (the window's).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/fault_record.h"
#include "common/upcalls.h"

// The runtime's game hooks reach the game modifications' cells through the bridge.
#include "gpu/game_mods/hook_settings.h"

// The start record that start-up fills and zeltorgpu_init reads. Null texts take defaults.
struct ZeltorGpuConfig {
    const char* title;       // window title; null: "Brannikor"
    const char* title_id;    // game serial; null: "UNKNOWN"
    const char* user_dir;    // exported as ZELTOR_GPU_USER_DIR when that is unset; null: nothing exported
    uint32_t sdk_version;    // the SDK version the game was compiled with
    uint32_t attributes;     // param.sfo attribute word
    uint32_t window_width;   // requested client size in pixels
    uint32_t window_height;
};

// The input settings the pad module needs, filled by zeltorgpu_input_settings.
struct ZeltorInputSettings {
    float mouse_sens;
    float mouse_turn_boost;
    uint32_t mouse_invert;  // 0 or 1
    float pad_dead_zone;    // 0.0 .. 0.3
    uint32_t quick_menu;    // 0 or 1
    uint32_t prompt_style;  // 0 .. 2
};

extern "C" {

// ---- Start-up ----
// Connects the GPU side's calls up (guest memory, time, exit, ...) to the runtime's functions (the record is copied;
// null entries keep their defaults). The runtime calls it first, before anything else of the GPU side.
void zeltorgpu_connect_runtime(const ZeltorRuntimeCalls* calls);
// Starts the kernel service thread and registers the GPU-side event-queue and video-player libraries.
void zeltorgpu_register_kernel();
// Loads the settings, opens the window (waiting for it), registers the GPU driver and video-out libraries. 0.
int zeltorgpu_init(const ZeltorGpuConfig* config);
// Registers the GPU driver and video-out libraries' entry points alone, with no window and no device, for a run
// that only lists the imports nothing serves. In place of zeltorgpu_init, never with it.
void zeltorgpu_register_symbols();
// Publishes the loaded game image's base.
void zeltorgpu_set_guest_image(void* base);

// ---- Switches ----
// The value of a ZELTOR_* switch as the program read it at start (null when unset or not a switch).
const char* zeltorgpu_switch(const char* name);
// Reads the switches again, for start-up code that changed the environment (the older names' aliases).
void zeltorgpu_reread_switches();

// ---- Exit report ----
// The GPU layer's parts of the runtime's exit report: the pipeline cache's counters and the flips.
void zeltorgpu_report_pipeline_cache();
void zeltorgpu_report_video_out();

// ---- GPU-side console libraries ----
// Number of symbols the GPU-side libraries registered.
uint32_t zeltorgpu_symbol_count();
// The host address of a GPU-side library symbol ("NID#library", matched by the NID), or null.
const void* zeltorgpu_resolve(const char* nid);

// ---- Faults ----
// Offers a guest access fault (exception_pointers: a ZeltorFaultRecord) to the GPU layer's handlers: 1 handled,
// 0 not.
int zeltorgpu_handle_fault(void* exception_pointers, void* address);
// Prints the GPU layer's recent guest-memory writes near a fatal fault (with ZELTOR_WRITE_LOG).
void zeltorgpu_dump_guest_writes(void* exception_pointers);

// ---- Settings ----
uint32_t zeltorgpu_vibration_percent();    // 0..100
uint32_t zeltorgpu_pad_speaker_percent();  // 0..100
void zeltorgpu_input_settings(ZeltorInputSettings* settings);
// Effects switched off as the settings stood at start: bit 0 motion blur, 1 depth of field, 2 bloom, 3 film grain.
uint32_t zeltorgpu_post_effects_off();

// ---- In-game menu ----
void zeltorgpu_quick_menu_open();
uint8_t zeltorgpu_overlay_captures_input();  // 0 or 1
void zeltorgpu_fov_register(float* cell);
void zeltorgpu_camera_shake_register(int32_t* cell);

// ---- Text entry and choice lists of the system dialogs ----
// Starts a line entry in the window: 1, or 0 without a window. Null text: empty; null title: "Text".
uint32_t zeltorgpu_text_input_begin(const char* text, const char* title);
// Copies the text typed so far (cut to capacity - 1 bytes, zero-terminated) and returns the entry's state:
// 0 editing, 1 accepted, 2 cancelled (also without a window).
int zeltorgpu_text_input_poll(char* buffer, size_t capacity);
// Opens a modal choice list: 1, or 0 when count <= 0 or there is no window. `pictures` (or any entry) may be null.
uint32_t zeltorgpu_choice_begin(const char* title, const char* const* items, const char* const* pictures, int count,
                                int initial);
// -1 while the list is open, the chosen index, or another negative value when cancelled.
int zeltorgpu_choice_poll();

// ---- Mouse look ----
// Switches mouse look on or off; the previous switch (0 at first).
uint8_t zeltorgpu_mouse_configure(int enable);
// Takes the motion and wheel steps gathered since the last sample (and the buttons held); 1 while the mouse is
// captured. Null outputs are skipped.
uint8_t zeltorgpu_mouse_sample(float* dx, float* dy, int32_t* buttons, int32_t* wheel);

// ---- Keyboard and pointer for the pad ----
// SDL's keyboard state (held flags indexed by scancode, 512 of them), or null while SDL's video is not up.
// The window thread writes the flags while it pumps events and the pad reads them from a game thread without a
// lock: each flag is one byte, so a read sees a key at most one poll late.
const bool* zeltorgpu_keyboard_state();
// The pointer relative to the window and the window's size (window coordinates, as of the window's last poll):
// 1 while the window has the keyboard focus, 0 otherwise or without a window. Null outputs are skipped.
uint8_t zeltorgpu_window_pointer(float* x, float* y, int32_t* width, int32_t* height);

}  // extern "C"
