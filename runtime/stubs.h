// The miscellaneous module: console calls that belong to no other module (small kernel queries, a few libc
// helpers, network and HTTP odds and ends, the URI escaper) and libraries the game links but cannot use here.
#pragma once

#include <cstddef>
#include <cstdint>

struct guest_zone_record {
    int32_t minutes_west;
    int32_t daylight_minutes;
};

struct guest_local_zone_record {
    int64_t utc;
    int32_t standard_offset;
    int32_t daylight_offset;
};

// ---- Guest side ---------------------------------------------------------------------------------------------------

int32_t guest_convert_localtime_to_utc(int64_t local, int64_t unused, int64_t* utc, guest_zone_record* zone,
                                       int32_t* daylight_seconds);
int32_t guest_convert_utc_to_localtime(int64_t utc, int64_t* local, guest_local_zone_record* zone,
                                       int32_t* daylight_seconds);
int32_t guest_kernel_error(int32_t console_errno);
int32_t guest_get_app_info(int32_t process_id, void* record);
int32_t guest_title_workaround_is_enabled(const void* record, uint32_t bit, uint32_t* out);
uint32_t guest_pthread_getthreadid();
int32_t guest_http_uri_escape(char* output, uint64_t* required, uint64_t output_size, const char* input);
int32_t guest_jpeg_dec_create();
int32_t guest_get_module_info_for_unwind(uint64_t address, uint32_t flags, void* record);
int32_t guest_save_data_transferring_mount();
