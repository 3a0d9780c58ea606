// App content, add-ons and system modules: the application parameters of the content profile, add-on directories
// named in ZELTOR_ADDONS and mounted on request at /addcont<n>, and reference counts of system modules, every one
// of which is already present.
#pragma once

#include <cstdint>

// ---- Host side ----------------------------------------------------------------------------------------------------

// The five parameters of the content profile, in file order; a profile after the app-content module was loaded or
// initialised ends start-up.
void runtime_content_configure(const uint32_t parameters[5]);

// "Runtime: AppContent references=...".
void runtime_content_report();

// ---- Guest side ---------------------------------------------------------------------------------------------------

struct content_addon_info {
    char label[17];
    char padding[3];
    uint32_t status;  // 4 installed
};
static_assert(sizeof(content_addon_info) == 24);

int32_t guest_sysmodule_load(uint32_t id);
int32_t guest_sysmodule_is_loaded(uint32_t id);
int32_t guest_sysmodule_unload(uint32_t id);
int32_t guest_content_initialize(const void* parameter, void* boot_parameter);
int32_t guest_content_param_get_int(uint32_t id, int32_t* value);
int32_t guest_content_temporary_mount(const void* option, char* mount_point);
int32_t guest_content_temporary_space(const char* mount_point, uint64_t* kib);
int32_t guest_content_addon_mount(uint32_t service_label, const char* entitlement_label, char* mount_point);
int32_t guest_content_addon_list(uint32_t service_label, content_addon_info* list, uint32_t capacity,
                                 uint32_t* hit_count);
