// The services module: the console's user and system services and, offline, its network, SSL, HTTP, online (NP),
// voice, audio input, mouse, disc map, trophy, PlayGo, word filter, party, reliable UDP and dialog libraries. One
// local player, user 1 "Player", is logged in; nothing is reachable and nobody is signed in to the online service.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/resolve.h"

// ---- Host side ----------------------------------------------------------------------------------------------------

// The shared id counter: each call hands out the next id (from 1) and never one twice.
uint32_t runtime_services_new_id();

// The dialog rows of the module's table (runtime/dialogs.cpp).
extern const export_entry runtime_dialog_exports[];
extern const size_t runtime_dialog_export_count;

// ---- Guest side ---------------------------------------------------------------------------------------------------

struct guest_user_event {
    int32_t type;  // 0 login
    int32_t user_id;
};

int32_t guest_user_get_user_name(int32_t user_id, char* buffer, uint64_t size);
int32_t guest_user_get_event(guest_user_event* event);
int32_t guest_system_param_get_int(int32_t id, int32_t* value);

int32_t guest_net_socket(const char* name, int32_t family, int32_t type, int32_t protocol);
int32_t guest_net_connect(int32_t socket, const void* address, uint32_t length);
int32_t guest_net_getsockname(int32_t socket, void* address, uint32_t* length);
int32_t guest_net_epoll_wait(int32_t handle, void* events, int32_t count, int32_t timeout_us);
int32_t* guest_net_errno_loc();

int32_t guest_np_cmp_online_id(const void* a, const void* b);
int32_t guest_trophy_get_game_info(int32_t context, int32_t handle, void* details, void* data);
int32_t guest_mouse_read(int32_t handle, void* data, int32_t count);

int32_t guest_playgo_initialize(const void* parameter);
int32_t guest_playgo_open(int32_t* handle, const void* parameter);
int32_t guest_playgo_get_chunk_id(int32_t handle, uint16_t* list, uint32_t capacity, uint32_t* count);
int32_t guest_playgo_get_locus(int32_t handle, const uint16_t* ids, uint32_t count, uint8_t* loci);
int32_t guest_playgo_get_progress(int32_t handle, const uint16_t* ids, uint32_t count, uint64_t* progress);
int32_t guest_playgo_prefetch(int32_t handle, const uint16_t* ids, uint32_t count, uint32_t lowest_locus);
int32_t guest_playgo_close(int32_t handle);
int32_t guest_playgo_terminate();
