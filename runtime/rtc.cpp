// The real-time clock library. The calendar arithmetic is our own (days from a civil date and back, in 400-year
// eras); the current time comes from the host's wall clock and local offsets from the host's time zone.
#include "runtime/rtc.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/clock.h"
#include "runtime/compat.h"
#include "runtime/module_resolvers.h"
#include "runtime/resolve.h"

namespace {

// Counts time in ticks, microseconds since 0001-01-01 00:00, and converts them to calendar records
// and back through a day number. Parsing, formatting and the guest calls all build on that pair of
// conversions. The conversion from record to tick checks nothing itself, so its callers here
// validate the record first. Local times are ordinary ticks moved by the zone's offset in seconds;
// nothing in a tick or a record says which of the two it holds, so the caller has to keep track.
// The guest calls refuse null outputs, return 0 or an error code where they can fail, and keep no
// state between calls.
constexpr uint64_t us_per_second = 1000000;
constexpr uint64_t us_per_minute = 60 * us_per_second;
constexpr uint64_t us_per_day = 86400 * us_per_second;

// Indexed by the weekday number, Sunday first. The month table below is indexed by month - 1 and
// serves both the formatter and the RFC 2822 parser, so a changed spelling alters what is accepted
// as well as what is written.
constexpr const char* day_names[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Century years count only when divisible by 400: 2000 is a leap year, 1900 is not.
bool leap_year(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be known to be 1 to 12, since month - 1 indexes the table unchecked.
uint32_t days_in_month(uint32_t year, uint32_t month) {
    constexpr uint8_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap_year(year) ? 29 : days[month - 1];
}

// Days from 0001-01-01 to year-month-day, for year 1 on; the year is counted from March so that the leap day ends it.
int64_t days_of(int64_t year, uint32_t month, uint32_t day) {
    // January and February belong to the year before: 1970-01-01 is worked out as year 1969, month
    // 10 counted from March as 0.
    year -= month <= 2;
    const int64_t era = year / 400;  // years from 0, so never negative for year >= 1 less a March shift of year 1
    const int64_t year_of_era = year - era * 400;
    // (153 * m + 2) / 5 gives the days before month m, counted from March, reproducing the 31 and
    // 30 day pattern without a table. For January m is 10, and 1532 / 5 = 306.
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    // For 1970-01-01 the year of era is 369, so this is 134685 + 92 - 3 + 306 = 135080; with four
    // eras of 146097 days, less 306, the result is 719162.
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // 306 days from 0000-03-01 to 0001-01-01.
    return era * 146097 + day_of_era - 306;
}

// The inverse of days_of, working from the same March-based years and 400-year eras of 146097
// days.
void civil_of(uint64_t days_since_0001, uint32_t* year, uint32_t* month, uint32_t* day) {
    const uint64_t z = days_since_0001 + 306;  // days since 0000-03-01
    const uint64_t era = z / 146097;
    const uint64_t day_of_era = z - era * 146097;
    // The corrections take out the leap days before dividing by 365. The last one matters on the
    // final day of an era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give
    // 400.
    const uint64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Month counted from March as 0, so 10 and 11 are January and February of the next civil year.
    // Day 306 gives 1532 / 153 = 10, January 1. The month is stored before the year because the
    // year's last term reads it.
    const uint64_t mp = (5 * day_of_year + 2) / 153;
    *day = uint32_t(day_of_year - (153 * mp + 2) / 5 + 1);
    *month = uint32_t(mp < 10 ? mp + 3 : mp - 9);
    *year = uint32_t(year_of_era + era * 400 + (*month <= 2));
}

// 0 Sunday to 6 Saturday; 0001-01-01 was a Monday.
uint32_t weekday_of(uint64_t days_since_0001) { return uint32_t((days_since_0001 + 1) % 7); }

// The arguments are wide and signed so that negative guest values fail here before being narrowed
// to unsigned. The month is checked ahead of the day because the day's limit is looked up by
// month.
int32_t validate_date(int64_t year, int64_t month, int64_t day) {
    if (year < 1 || year > 9999) return int32_t(0x80B50008);
    if (month < 1 || month > 12) return int32_t(0x80B50009);
    if (day < 1 || day > days_in_month(uint32_t(year), uint32_t(month))) return int32_t(0x80B5000A);
    return 0;
}

// Seconds since 1970 of a tick, rounded toward the past.
int64_t unix_seconds(uint64_t tick) {
    // The unsigned difference wraps for ticks before 1970 and the cast makes it negative. One
    // microsecond before 1970 is -1, and the rounding below turns it into second -1, not 0.
    const int64_t us = int64_t(tick - rtc_tick_1970);
    return us >= 0 ? us / int64_t(us_per_second) : -((-us + int64_t(us_per_second) - 1) / int64_t(us_per_second));
}

// Asks for the offset in force at the given instant, not the present one.
int64_t offset_at(uint64_t tick) { return compat_utc_offset(unix_seconds(tick)); }

uint64_t current_tick() {
    const int64_t ns = platform::wall_ns();
    return rtc_tick_1970 + uint64_t(ns / 1000);
}

// Negative seconds work through wraparound: the converted value, product and sum are all modulo
// 2^64, so -3600 moves the tick back one hour.
uint64_t shifted(uint64_t tick, int64_t seconds) { return tick + uint64_t(seconds) * us_per_second; }

// The fraction and zone after an RFC 3339 date and time: the zone's offset in minutes, or false.
bool rfc3339_tail(const char* p, uint32_t* microseconds, int64_t* zone_minutes) {
    *microseconds = 0;
    // A dot without a digit after it is left in place and then refused as a zone.
    if (*p == '.' && p[1] >= '0' && p[1] <= '9') {
        ++p;
        uint32_t scale = 100000;
        for (; *p >= '0' && *p <= '9'; ++p) {
            *microseconds += uint32_t(*p - '0') * scale;
            // The scale reaches 0 after six digits, so finer digits are consumed but add nothing:
            // ".5" is 500000 and ".123456789" is 123456.
            scale /= 10;
        }
    }
    if (*p == 'Z' || *p == 'z') {
        *zone_minutes = 0;
        return true;
    }
    // The zone is required: a date and time that simply ends is refused, not taken as local or
    // UTC.
    if (*p != '+' && *p != '-') return false;
    unsigned hours = 0, minutes = 0;
    if (std::sscanf(p + 1, "%2u:%2u", &hours, &minutes) != 2) return false;
    const int64_t magnitude = int64_t(hours) * 60 + minutes;
    *zone_minutes = *p == '-' ? -magnitude : magnitude;
    return true;
}

// Fills the record from an RFC 2822 text: 0 or an error code.
int32_t rfc2822_fields(const char* text, rtc_datetime* record, int64_t* zone_minutes) {
    // The weekday ahead of the comma is optional and is not compared with the date.
    if (const char* comma = std::strchr(text, ',')) text = comma + 1;
    unsigned day = 0, year = 0, hour = 0, minute = 0, second = 0, zone = 0;
    char month[4] = {};
    char sign = 0;
    const int fields = std::sscanf(text, "%2u %3s %4u %2u:%2u:%2u %c%4u", &day, month, &year, &hour, &minute,
                                   &second, &sign, &zone);
    // Six fields reach the seconds, the least accepted. A zone name such as "GMT" stops the scan
    // at seven, with only its first letter read, and leaves the offset at zero.
    if (fields < 6) return rtc_bad_value;
    // Stays 0 when no name matches, exactly and with case, and month 0 is then refused by the
    // validation in rtc_parse.
    unsigned month_number = 0;
    for (unsigned i = 0; i < 12; ++i)
        if (std::strcmp(month, month_names[i]) == 0) month_number = i + 1;
    *zone_minutes = 0;
    if (fields == 8 && (sign == '+' || sign == '-')) {
        // The zone is read as one decimal number: "+0530" is 530, giving 5 * 60 + 30 = 330
        // minutes.
        const int64_t magnitude = int64_t(zone / 100) * 60 + zone % 100;
        *zone_minutes = sign == '-' ? -magnitude : magnitude;
    }
    // Fields too wide for the record are kept out of range, so that validation refuses them.
    *record = {uint16_t(year > 0xFFFF ? 0xFFFF : year), uint16_t(month_number), uint16_t(day), uint16_t(hour),
               uint16_t(minute), uint16_t(second), 0};
    return 0;
}

}  // namespace

// Reports the first bad field, from year down to microsecond, each with its own code. A leap
// second, 60, is refused.
int32_t rtc_validate(const rtc_datetime& r) {
    if (const int32_t error = validate_date(r.year, r.month, r.day)) return error;
    if (r.hour >= 24) return int32_t(0x80B5000B);
    if (r.minute >= 60) return int32_t(0x80B5000C);
    if (r.second >= 60) return int32_t(0x80B5000D);
    if (r.microsecond >= us_per_second) return int32_t(0x80B5000E);
    return 0;
}

// Requires a validated record. 1970-01-01 00:00 gives 719162 days, or 62135596800000000.
uint64_t rtc_tick_of(const rtc_datetime& r) {
    return uint64_t(days_of(r.year, r.month, r.day)) * us_per_day + r.hour * 3600 * us_per_second +
           r.minute * us_per_minute + r.second * us_per_second + r.microsecond;
}

rtc_datetime rtc_record_of(uint64_t tick) {
    uint32_t year, month, day;
    civil_of(tick / us_per_day, &year, &month, &day);
    const uint64_t in_day = tick % us_per_day;
    return {uint16_t(year), uint16_t(month), uint16_t(day), uint16_t(in_day / (3600 * us_per_second)),
            uint16_t(in_day / us_per_minute % 60), uint16_t(in_day / us_per_second % 60),
            uint32_t(in_day % us_per_second)};
}

// Tries the RFC 3339 form first and RFC 2822 only if that date and time do not match. On failure
// the tick is left untouched.
int32_t rtc_parse(const char* text, uint64_t* tick) {
    rtc_datetime record{};
    int64_t zone_minutes = 0;
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int consumed = 0;
    // The skipped separator and %n do not count toward the six fields; %n records where the
    // fraction and zone begin.
    if (std::sscanf(text, "%4u-%2u-%2u%*1[Tt ]%2u:%2u:%2u%n", &year, &month, &day, &hour, &minute, &second,
                    &consumed) == 6 &&
        consumed > 0) {
        uint32_t microseconds = 0;
        // Once the date and time have matched, a bad tail is final and the other form is not
        // tried.
        if (!rfc3339_tail(text + consumed, &microseconds, &zone_minutes)) return rtc_bad_value;
        record = {uint16_t(year), uint16_t(month), uint16_t(day), uint16_t(hour > 0xFFFF ? 0xFFFF : hour),
                  uint16_t(minute), uint16_t(second), microseconds};
    } else if (const int32_t error = rfc2822_fields(text, &record, &zone_minutes)) {
        return error;
    }
    if (const int32_t error = rtc_validate(record)) return error;
    // A zone east of UTC can put the first day's early hours before the first tick; that instant has no tick. The
    // scan reads a signed zone field as a huge number, so the sum is formed in 128 bits.
    const __int128 utc = __int128(rtc_tick_of(record)) - __int128(zone_minutes) * us_per_minute;
    if (utc < 0 || utc > __int128(UINT64_MAX)) return rtc_bad_value;
    *tick = uint64_t(utc);
    return 0;
}

// ---- Guest side ---------------------------------------------------------------------------------------------------

int32_t guest_rtc_tick_add_minutes(uint64_t* out, const uint64_t* in, int64_t minutes) {
    // Negative minutes go back in time through unsigned wraparound.
    if (!out || !in) return rtc_null_pointer;
    *out = *in + uint64_t(minutes) * us_per_minute;
    return 0;
}

int32_t guest_rtc_get_win32_file_time(const rtc_datetime* record, uint64_t* file_time) {
    if (!record || !file_time) return rtc_null_pointer;
    if (const int32_t error = rtc_validate(*record)) return error;
    // Windows file times count 100-nanosecond units from 1601, hence the factor of 10; earlier
    // dates become 0.
    const uint64_t tick = rtc_tick_of(*record);
    *file_time = tick < rtc_tick_1601 ? 0 : (tick - rtc_tick_1601) * 10;
    return 0;
}

int32_t guest_rtc_parse_date_time(uint64_t* tick, const char* text) {
    if (!tick || !text) return rtc_null_pointer;
    return rtc_parse(text, tick);
}

int32_t guest_rtc_get_current_clock_local_time(rtc_datetime* record) {
    if (!record) return rtc_null_pointer;
    // The clock is read once, so the offset belongs to the same instant that is shifted.
    const uint64_t now = current_tick();
    *record = rtc_record_of(shifted(now, offset_at(now)));
    return 0;
}

int32_t guest_rtc_get_current_clock(rtc_datetime* record, int32_t zone_minutes) {
    // The zone comes from the caller here, in minutes, and the host's own is not consulted.
    if (!record) return rtc_null_pointer;
    *record = rtc_record_of(current_tick() + uint64_t(int64_t(zone_minutes)) * us_per_minute);
    return 0;
}

int32_t guest_rtc_get_current_tick(uint64_t* tick) {
    if (!tick) return rtc_null_pointer;
    *tick = current_tick();
    return 0;
}

int32_t guest_rtc_convert_utc_to_local_time(const uint64_t* utc, uint64_t* local) {
    if (!utc || !local) return rtc_null_pointer;
    *local = shifted(*utc, offset_at(*utc));
    return 0;
}

int32_t guest_rtc_convert_local_time_to_utc(const uint64_t* local, uint64_t* utc) {
    if (!local || !utc) return rtc_null_pointer;
    *utc = shifted(*local, -offset_at(*local));
    return 0;
}

int32_t guest_rtc_get_day_of_week(int32_t year, int32_t month, int32_t day) {
    // Error codes have the top bit set and so are negative, which keeps them apart from weekdays 0
    // to 6. 2024-02-29 is day 738944 and gives 4, Thursday.
    if (const int32_t error = validate_date(year, month, day)) return error;
    return int32_t(weekday_of(uint64_t(days_of(year, uint32_t(month), uint32_t(day)))));
}

int32_t guest_rtc_get_tick(const rtc_datetime* record, uint64_t* tick) {
    if (!record || !tick) return rtc_null_pointer;
    if (const int32_t error = rtc_validate(*record)) return error;
    *tick = rtc_tick_of(*record);
    return 0;
}

int32_t guest_rtc_set_tick(rtc_datetime* record, const uint64_t* tick) {
    if (!record || !tick) return rtc_null_pointer;
    *record = rtc_record_of(*tick);
    return 0;
}

uint32_t guest_rtc_get_tick_resolution() { return uint32_t(us_per_second); }

int32_t guest_rtc_set_time_t(rtc_datetime* record, int64_t seconds) {
    if (!record) return rtc_null_pointer;
    // Times before 1970 are refused here, whereas the reverse call returns 0 for them.
    if (seconds < 0) return rtc_bad_value;
    *record = rtc_record_of(shifted(rtc_tick_1970, seconds));
    return 0;
}

int32_t guest_rtc_get_time_t(const rtc_datetime* record, int64_t* seconds) {
    if (!record || !seconds) return rtc_null_pointer;
    if (const int32_t error = rtc_validate(*record)) return error;
    // The fraction of a second is dropped. The comparison below comes before the subtraction,
    // which would otherwise wrap for dates before 1970.
    const uint64_t tick = rtc_tick_of(*record);
    *seconds = tick < rtc_tick_1970 ? 0 : int64_t((tick - rtc_tick_1970) / us_per_second);
    return 0;
}

int32_t guest_rtc_format_rfc2822_local_time(char* text, const uint64_t* tick) {
    if (!text) return rtc_null_pointer;
    // A null tick means the current time; only the text pointer is required.
    const uint64_t utc = tick ? *tick : current_tick();
    const int64_t offset = offset_at(utc);
    const uint64_t local = shifted(utc, offset);
    const rtc_datetime r = rtc_record_of(local);
    const int64_t minutes = (offset < 0 ? -offset : offset) / 60;
    char area[64];
    // The weekday is taken from the local tick, which can fall on another day than UTC. An offset
    // of -12600 seconds is 210 minutes, printed as "-0330"; one under a minute west prints
    // "+0000".
    std::snprintf(area, sizeof area, "%s, %02u %s %04u %02u:%02u:%02u %c%02d%02d", day_names[weekday_of(local / us_per_day)],
                  unsigned(r.day), month_names[r.month - 1], unsigned(r.year), unsigned(r.hour), unsigned(r.minute),
                  unsigned(r.second), offset <= -60 ? '-' : '+', int(minutes / 60), int(minutes % 60));
    // Copies just the text and its terminator, 32 bytes for a four-digit year, which the caller's
    // buffer must hold.
    std::memcpy(text, area, std::strlen(area) + 1);
    return 0;
}

namespace {

// The network tick is served by the same procedure as the current tick, so it too comes from the
// host's clock.
const export_entry exports[] = {
    {"sceRtcTickAddMinutes", host_procedure(guest_rtc_tick_add_minutes)},
    {"sceRtcGetWin32FileTime", host_procedure(guest_rtc_get_win32_file_time)},
    {"sceRtcParseDateTime", host_procedure(guest_rtc_parse_date_time)},
    {"sceRtcGetCurrentClockLocalTime", host_procedure(guest_rtc_get_current_clock_local_time)},
    {"sceRtcGetCurrentClock", host_procedure(guest_rtc_get_current_clock)},
    {"sceRtcGetCurrentTick", host_procedure(guest_rtc_get_current_tick)},
    {"sceRtcGetCurrentNetworkTick", host_procedure(guest_rtc_get_current_tick)},
    {"sceRtcConvertUtcToLocalTime", host_procedure(guest_rtc_convert_utc_to_local_time)},
    {"sceRtcConvertLocalTimeToUtc", host_procedure(guest_rtc_convert_local_time_to_utc)},
    {"sceRtcGetDayOfWeek", host_procedure(guest_rtc_get_day_of_week)},
    {"sceRtcGetTick", host_procedure(guest_rtc_get_tick)},
    {"sceRtcSetTick", host_procedure(guest_rtc_set_tick)},
    {"sceRtcGetTickResolution", host_procedure(guest_rtc_get_tick_resolution)},
    {"sceRtcSetTime_t", host_procedure(guest_rtc_set_time_t)},
    {"sceRtcGetTime_t", host_procedure(guest_rtc_get_time_t)},
    {"sceRtcFormatRFC2822LocalTime", host_procedure(guest_rtc_format_rfc2822_local_time)},
};

}  // namespace

// Null for a name not in the table, which lets runtime_resolve go on to the next module.
const void* runtime_rtc_resolve(const char* nid) { return runtime_lookup(exports, std::size(exports), nid); }
