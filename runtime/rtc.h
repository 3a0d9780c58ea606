// The console's real-time clock library: ticks of one microsecond since 0001-01-01 00:00:00 UTC on the proleptic
// Gregorian calendar, calendar records, POSIX seconds, Windows file times and the two internet date formats.
#pragma once

#include <cstddef>
#include <cstdint>

// The console's calendar record (16 bytes).
struct rtc_datetime {
    uint16_t year, month, day, hour, minute, second;
    uint32_t microsecond;
};
static_assert(sizeof(rtc_datetime) == 16);

inline constexpr uint64_t rtc_tick_1970 = 62135596800000000ull;
inline constexpr uint64_t rtc_tick_1601 = 50491123200000000ull;

inline constexpr int32_t rtc_null_pointer = int32_t(0x80B50002);
inline constexpr int32_t rtc_bad_value = int32_t(0x80B50003);

// ---- Host side ----------------------------------------------------------------------------------------------------

// 0 or the code of the first field out of range.
int32_t rtc_validate(const rtc_datetime& record);
uint64_t rtc_tick_of(const rtc_datetime& record);  // for a valid record
rtc_datetime rtc_record_of(uint64_t tick);

// Parses an RFC 3339 or RFC 2822 date of `text` into a UTC tick: 0 or an error code.
int32_t rtc_parse(const char* text, uint64_t* tick);

// ---- Guest side ---------------------------------------------------------------------------------------------------

int32_t guest_rtc_tick_add_minutes(uint64_t* out, const uint64_t* in, int64_t minutes);
int32_t guest_rtc_get_win32_file_time(const rtc_datetime* record, uint64_t* file_time);
int32_t guest_rtc_parse_date_time(uint64_t* tick, const char* text);
int32_t guest_rtc_get_current_clock_local_time(rtc_datetime* record);
int32_t guest_rtc_get_current_clock(rtc_datetime* record, int32_t zone_minutes);
int32_t guest_rtc_get_current_tick(uint64_t* tick);
int32_t guest_rtc_convert_utc_to_local_time(const uint64_t* utc, uint64_t* local);
int32_t guest_rtc_convert_local_time_to_utc(const uint64_t* local, uint64_t* utc);
int32_t guest_rtc_get_day_of_week(int32_t year, int32_t month, int32_t day);
int32_t guest_rtc_get_tick(const rtc_datetime* record, uint64_t* tick);
int32_t guest_rtc_set_tick(rtc_datetime* record, const uint64_t* tick);
uint32_t guest_rtc_get_tick_resolution();
int32_t guest_rtc_set_time_t(rtc_datetime* record, int64_t seconds);
int32_t guest_rtc_get_time_t(const rtc_datetime* record, int64_t* seconds);
int32_t guest_rtc_format_rfc2822_local_time(char* text, const uint64_t* tick);
