// The system dialogs, rows of the services module: the save-data list and text entry reach the player through the
// overlay's choice list and the window's text entry; every other dialog completes at once.
#pragma once

#include <cstddef>
#include <cstdint>

// The two choice-list calls of the bridge, replaceable so that the save list can be driven without a window.
struct dialog_choice_calls {
    uint32_t (*begin)(const char* title, const char* const* items, const char* const* pictures, int count,
                      int initial);
    int (*poll)();
};
// Sets the calls (null restores the bridge's) and returns the ones in use before.
dialog_choice_calls runtime_dialog_set_choice_calls(const dialog_choice_calls* calls);

// ---- Guest side ---------------------------------------------------------------------------------------------------

struct dialog_savedata_result {
    int32_t mode, result, button, reserved;
    char* directory_name;  // 32 bytes
    void* param;           // 1328 bytes
    uint64_t user_data;
};

int32_t guest_savedata_dialog_initialize();
int32_t guest_savedata_dialog_open(const void* param);
int32_t guest_savedata_dialog_update_status();
int32_t guest_savedata_dialog_get_result(dialog_savedata_result* result);
int32_t guest_savedata_dialog_terminate();

int32_t guest_msg_dialog_initialize();
int32_t guest_msg_dialog_open(const void* param);
int32_t guest_msg_dialog_get_status();
int32_t guest_msg_dialog_close();
int32_t guest_msg_dialog_get_result(int32_t* result);
int32_t guest_msg_dialog_terminate();

int32_t guest_ime_dialog_init(const void* param, const void* extended);
int32_t guest_ime_dialog_get_status();
int32_t guest_ime_dialog_get_result(int32_t* result);
int32_t guest_ime_dialog_term();
